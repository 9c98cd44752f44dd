#pragma once
// Writes a gzip file of some bytes with zlib, as `gzip -c` would, on every system.

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace vorlen::testing {

// False when the bytes could not be compressed or written.
inline bool WriteGzipFile(const std::filesystem::path& path, std::string_view bytes) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const std::size_t length = out.size() - stream.avail_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return false;
  std::FILE* file = OpenFile(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(out.data(), 1, length, file) == length;
  return std::fclose(file) == 0 && written;
}

// The same for a file's bytes.
inline bool GzipFile(const std::filesystem::path& plain, const std::filesystem::path& zipped) {
  std::FILE* file = OpenFile(plain, "rb");
  if (file == nullptr) return false;
  std::vector<char> bytes;
  char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return WriteGzipFile(zipped, std::string_view(bytes.data(), bytes.size()));
}

}  // namespace vorlen::testing
