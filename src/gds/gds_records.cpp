#include "gds/gds_records.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/platform.h"

namespace vorlen {

double DecodeGdsReal(const unsigned char bytes[8]) {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int exponent = (bytes[0] & 0x7F) - 64;
  std::uint64_t mantissa = 0;
  for (int i = 1; i < 8; ++i) mantissa = (mantissa << 8) | bytes[i];
  // fraction = mantissa * 2^-56; 16^exponent = 2^(4 * exponent). ldexp is exact here.
  const double value = std::ldexp(static_cast<double>(mantissa), 4 * exponent - 56);
  return negative ? -value : value;
}

namespace {

// gzread reads plain files as they are, so one source serves both kinds of stream.
class GzFileSource : public GdsByteSource {
 public:
  explicit GzFileSource(gzFile file) : file_(file) {}
  ~GzFileSource() override { gzclose(file_); }
  std::int64_t Read(unsigned char* destination, std::size_t size) override {
    const int n = gzread(file_, destination, static_cast<unsigned>(size));
    if (n >= 0) return n;
    int code = 0;
    gzerror(file_, &code);
    // A gzip stream cut short is an end of the data, not a fault of the device.
    return code == Z_BUF_ERROR ? 0 : -1;
  }

 private:
  gzFile file_;
};

class MemorySource : public GdsByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::span<const unsigned char> Whole() const override {
    return {reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()};
  }
  std::int64_t Read(unsigned char* destination, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - pos_);
    std::memcpy(destination, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  bool Skip(std::size_t size) override {
    if (size > bytes_.size() - pos_) return false;
    pos_ += size;
    return true;
  }
  bool RandomAccess() const override { return true; }
  std::size_t Length() const override { return bytes_.size(); }
  bool ReadAt(std::size_t offset, unsigned char* destination, std::size_t size) const override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::memcpy(destination, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A regular plain file, read by position as long as it was when opened. It is not mapped
// into memory: a mapped file cut short by another program while it is read would end
// the process with SIGBUS, while a read just comes back short, and that is a read error
// here. The bytes the reader looks at pass through small buffers, so the file never
// counts as the process's memory.
class PlainFileSource : public GdsByteSource {
 public:
  explicit PlainFileSource(std::unique_ptr<PositionalFile> file)
      : file_(std::move(file)), length_(static_cast<std::size_t>(file_->size())) {}

  std::int64_t Read(unsigned char* destination, std::size_t size) override {
    const std::size_t n = std::min(size, length_ - std::min(pos_, length_));
    if (n == 0) return 0;
    const std::int64_t got = file_->ReadAt(pos_, destination, n);
    if (got <= 0) return -1;  // an error, or the file became shorter than it was
    pos_ += static_cast<std::size_t>(got);
    return got;
  }
  bool Skip(std::size_t size) override {
    if (size > length_ - std::min(pos_, length_)) return false;
    pos_ += size;
    return true;
  }
  bool RandomAccess() const override { return true; }
  std::size_t Length() const override { return length_; }
  bool ReadAt(std::size_t offset, unsigned char* destination, std::size_t size) const override {
    if (offset > length_ || size > length_ - offset) return false;
    return file_->ReadFullyAt(offset, destination, size);
  }

 private:
  std::unique_ptr<PositionalFile> file_;
  std::size_t length_;
  std::size_t pos_ = 0;
};

// The plain regular file, or nullptr when it is compressed or not a regular file.
std::unique_ptr<GdsByteSource> OpenPlainFile(const std::filesystem::path& path) {
  std::unique_ptr<PositionalFile> file = PositionalFile::Open(path);
  if (file == nullptr) return nullptr;
  unsigned char magic[2] = {0, 0};
  if (file->size() >= 2 && file->ReadFullyAt(0, magic, 2) &&
      !(magic[0] == 0x1f && magic[1] == 0x8b)) {
    // Read front to back, then again in parts on several threads.
    file->AdviseSequential();
    return std::make_unique<PlainFileSource>(std::move(file));
  }
  return nullptr;
}

// Large enough that a read costs little against taking its records apart.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;
constexpr std::size_t kMaxRecord = 65535;

}  // namespace

std::unique_ptr<GdsByteSource> OpenGdsFileSource(const std::filesystem::path& path) {
  if (auto plain = OpenPlainFile(path)) return plain;
#ifdef _WIN32
  gzFile file = gzopen_w(path.c_str(), "rb");  // a wide name
#else
  gzFile file = gzopen(path.c_str(), "rb");
#endif
  if (file == nullptr) return nullptr;
  gzbuffer(file, 1u << 18);
  return std::make_unique<GzFileSource>(file);
}

std::unique_ptr<GdsByteSource> MakeGdsMemorySource(std::string_view bytes) {
  return std::make_unique<MemorySource>(bytes);
}

bool GdsByteSource::Skip(std::size_t size) {
  unsigned char scratch[4096];
  while (size > 0) {
    const std::int64_t n = Read(scratch, std::min(size, sizeof scratch));
    if (n <= 0) return false;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string_view GdsRecord::Name() const {
  const char* text = reinterpret_cast<const char*>(body);
  const void* nul = size == 0 ? nullptr : std::memchr(text, '\0', size);
  return std::string_view(text, nul ? static_cast<const char*>(nul) - text : size);
}

GdsRecordReader::GdsRecordReader(GdsByteSource& source) : source_(source) {
  if (const std::span<const unsigned char> whole = source.Whole(); !whole.empty()) {
    data_ = whole.data();
    end_ = capacity_ = whole.size();
    eof_ = true;
    return;
  }
  buffer_.reset(new unsigned char[kBlockSize + kMaxRecord]);
  data_ = buffer_.get();
  capacity_ = kBlockSize + kMaxRecord;
}

void GdsRecordReader::SkipBeyondBlock(std::size_t bytes) {
  // Only a buffered block can end before the bytes do; in place, the block is the stream.
  skip_ += bytes - (end_ - pos_);
  consumed_ += pos_ + bytes;
  pos_ = end_ = 0;
}

bool GdsRecordReader::Fill(std::size_t count) {
  if (end_ - pos_ >= count) return true;
  if (InPlace()) return false;  // all bytes are there already
  if (skip_ > 0) {
    if (!source_.Skip(skip_)) eof_ = true;  // the stream ends inside what was skipped
    skip_ = 0;
  }
  // Move the unread tail to the front, then read whole blocks behind it.
  if (pos_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    consumed_ += pos_;
    pos_ = 0;
  }
  while (end_ < count && !eof_) {
    const std::int64_t n = source_.Read(buffer_.get() + end_, capacity_ - end_);
    if (n < 0) {
      error_ = true;
      eof_ = true;
    } else if (n == 0) {
      eof_ = true;
    } else {
      end_ += static_cast<std::size_t>(n);
    }
  }
  return end_ - pos_ >= count;
}

GdsRecordReader::Status GdsRecordReader::NextFilling(GdsRecord& record) {
  if (!Fill(4)) {
    if (error_) return Status::kReadError;
    return end_ == pos_ ? Status::kEnd : Status::kCutRecord;
  }
  const std::size_t length = LengthAt(pos_);
  if (length < 4) return Status::kBadLength;
  if (!Fill(length)) return error_ ? Status::kReadError : Status::kCutRecord;
  return Take(record, length);  // Fill may have moved the bytes: Take looks at pos_ again
}

}  // namespace vorlen
