#include "gds/gds_records.h"

#include <zlib.h>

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

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMaxRecord = 65535;

}  // namespace

std::unique_ptr<GdsByteSource> OpenGdsFileSource(const std::filesystem::path& path) {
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

GdsRecordReader::GdsRecordReader(GdsByteSource& source)
    : source_(source),
      buffer_(new unsigned char[kBlockSize + kMaxRecord]),
      capacity_(kBlockSize + kMaxRecord) {}

bool GdsRecordReader::Fill(std::size_t count) {
  if (end_ - pos_ >= count) return true;
  // Move the unread tail to the front, then read whole blocks behind it.
  if (pos_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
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
