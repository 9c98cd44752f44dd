#pragma once
// The record layer of the GDSII reader: a byte source read front to back in large blocks
// (plain or gzip-compressed), records cut from it with their length checked, and the
// bounds-checked primitives that decode a record's body.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace vorlen {

// Converts the 8-byte excess-64, base-16 real of the stream format to a double.
double DecodeGdsReal(const unsigned char bytes[8]);

// A stream of bytes, read once from front to back; some sources also read at any offset.
class GdsByteSource {
 public:
  virtual ~GdsByteSource() = default;
  // Reads up to size bytes into destination; returns the count (0 at the end) or -1 on a
  // read error.
  virtual std::int64_t Read(unsigned char* destination, std::size_t size) = 0;
  // Passes over `size` bytes as Read would; false when the stream fails or ends first.
  virtual bool Skip(std::size_t size);
  // All bytes of the stream when they are in memory for the source's whole life (a
  // buffer): then they are read in place instead of copied. Empty else.
  virtual std::span<const unsigned char> Whole() const { return {}; }
  // Whether ReadAt works: the stream's Length() is known before it is read and any part
  // of it can be read at any time.
  virtual bool RandomAccess() const { return false; }
  virtual std::size_t Length() const { return 0; }
  // Reads bytes [offset, offset + size) of the stream, which must lie within Length(),
  // without moving the position of Read; may be called from several threads at once.
  // Returns false when they cannot all be read (a file cut short while it is read).
  virtual bool ReadAt(std::size_t /*offset*/, unsigned char* /*destination*/,
                      std::size_t /*size*/) const {
    return false;
  }
};

// Opens a file for reading: a regular plain file is read at any offset (so that several
// threads read it at once), a gzip stream (first bytes 1f 8b) is inflated on the way,
// and anything else (a pipe) is read front to back. Returns nullptr when the file
// cannot be opened.
std::unique_ptr<GdsByteSource> OpenGdsFileSource(const std::filesystem::path& path);
// Reads from memory that outlives the source (tests, fuzzing).
std::unique_ptr<GdsByteSource> MakeGdsMemorySource(std::string_view bytes);

// One record. `body` points into the reader's block buffer and is valid until the next
// call of Next; `size` is exactly the record length minus its 4-byte header.
struct GdsRecord {
  std::uint8_t type = 0;
  std::uint8_t data_type = 0;
  const unsigned char* body = nullptr;
  std::size_t size = 0;

  // Bounds-checked primitives: false when the body is too short for the value asked.
  bool Int16(std::size_t index, std::uint16_t& value) const {
    if (size < 2 * (index + 1)) return false;
    value = LoadU16(body + 2 * index);
    return true;
  }
  bool Int32(std::size_t index, std::int32_t& value) const {
    if (size < 4 * (index + 1)) return false;
    value = static_cast<std::int32_t>(LoadU32(body + 4 * index));
    return true;
  }
  bool Real8(std::size_t index, double& value) const {
    if (size < 8 * (index + 1)) return false;
    value = DecodeGdsReal(body + 8 * index);
    return true;
  }
  // Big-endian loads; the caller has checked the length.
  static std::uint16_t LoadU16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  static std::uint32_t LoadU32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  }
  // The body as bytes up to the first NUL (names and strings).
  std::string_view Name() const;
};

class GdsRecordReader {
 public:
  enum class Status {
    kRecord,       // a record was read
    kEnd,          // the stream ended between two records
    kCutRecord,    // the stream ended inside a record (header or body)
    kBadLength,    // a length word below 4
    kReadError,    // the source failed
  };

  explicit GdsRecordReader(GdsByteSource& source);
  // Whether the bytes of Ahead() stay where they are until the source goes (the
  // source's bytes are read in place), or move when the block is refilled.
  bool InPlace() const { return buffer_ == nullptr; }
  // Where in the stream Ahead() starts.
  std::size_t Offset() const { return consumed_ + pos_; }
  // Inline for the common case of a record wholly in the block: a large file is tens of
  // millions of records.
  Status Next(GdsRecord& record) {
    if (end_ - pos_ >= 4) {
      const std::size_t length = LengthAt(pos_);
      if (length >= 4 && end_ - pos_ >= length) return Take(record, length);
    }
    return NextFilling(record);
  }
  // The bytes of the block not read yet, for a caller that takes several records at
  // once and then passes over them with Skip. May end inside a record.
  std::span<const unsigned char> Ahead() const { return {data_ + pos_, end_ - pos_}; }
  // Passes over `bytes` of the stream from Offset(), whole records; they may reach
  // beyond Ahead(), and are then passed over in the source without being read.
  void Skip(std::size_t bytes) {
    if (bytes <= end_ - pos_) {
      pos_ += bytes;
      return;
    }
    SkipBeyondBlock(bytes);
  }

 private:
  std::size_t LengthAt(std::size_t at) const {
    return (std::size_t{data_[at]} << 8) | data_[at + 1];
  }
  // The record of `length` bytes at pos_, wholly in the block.
  Status Take(GdsRecord& record, std::size_t length) {
    const unsigned char* header = data_ + pos_;
    record.type = header[2];
    record.data_type = header[3];
    record.body = header + 4;
    record.size = length - 4;
    pos_ += length;
    return Status::kRecord;
  }
  // Next for a record that is not wholly in the block yet.
  Status NextFilling(GdsRecord& record);
  void SkipBeyondBlock(std::size_t bytes);
  // Makes at least `count` bytes available from pos_; false when the stream ends first.
  bool Fill(std::size_t count);

  GdsByteSource& source_;
  std::unique_ptr<unsigned char[]> buffer_;  // not zeroed: only bytes read are looked at
  const unsigned char* data_ = nullptr;      // buffer_, or the source's own bytes
  std::size_t capacity_ = 0;
  std::size_t consumed_ = 0;                 // stream offset of the block's first byte
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t skip_ = 0;                     // bytes the source passes over before reading on
  bool eof_ = false;
  bool error_ = false;
};

}  // namespace vorlen
