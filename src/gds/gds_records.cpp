#include "gds/gds_records.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include <cmath>
#include <cstring>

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

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A plain file mapped whole. Pages behind the reader are given back as it goes: they
// would otherwise all count as the process's memory until the end.
class MappedFileSource : public GdsByteSource {
 public:
  MappedFileSource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  ~MappedFileSource() override { munmap(const_cast<unsigned char*>(data_), size_); }
  std::int64_t Read(unsigned char* destination, std::size_t size) override {
    const std::size_t n = std::min(size, size_ - pos_);
    std::memcpy(destination, data_ + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::span<const unsigned char> Whole() const override { return {data_, size_}; }
  void Release(std::size_t offset) override {
    constexpr std::size_t kStep = std::size_t{512} << 10;  // a few hundred calls per file
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t end = std::min(offset, size_) / page * page;
    if (end < released_ + kStep) return;
    madvise(const_cast<unsigned char*>(data_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t released_ = 0;
};

// The mapped plain file, or nullptr when it is compressed or cannot be mapped.
std::unique_ptr<GdsByteSource> MapPlainFile(const std::filesystem::path& path) {
  // Only a regular file is opened here: opening a pipe twice would wait for a second
  // writer.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<GdsByteSource> source;
  struct stat info {};
  unsigned char magic[2] = {0, 0};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 2 &&
      pread(fd, magic, 2, 0) == 2 && !(magic[0] == 0x1f && magic[1] == 0x8b)) {
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) {
      madvise(data, size, MADV_SEQUENTIAL);
      source = std::make_unique<MappedFileSource>(static_cast<const unsigned char*>(data), size);
    }
  }
  close(fd);  // the mapping stays
  return source;
}

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMaxRecord = 65535;

}  // namespace

std::unique_ptr<GdsByteSource> OpenGdsFileSource(const std::filesystem::path& path) {
  if (auto mapped = MapPlainFile(path)) return mapped;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  gzbuffer(file, 1u << 18);
  return std::make_unique<GzFileSource>(file);
}

std::unique_ptr<GdsByteSource> MakeGdsMemorySource(std::string_view bytes) {
  return std::make_unique<MemorySource>(bytes);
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

bool GdsRecordReader::Fill(std::size_t count) {
  if (end_ - pos_ >= count) return true;
  if (InPlace()) return false;  // all bytes are there already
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
