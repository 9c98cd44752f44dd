/*
 * Reads the first bytes of a file and judges from control bytes whether they are text.
 */
#include "base/file_start.h"

#include <cstdio>
#include <system_error>

#include "base/platform.h"

namespace vorlen {

std::string FileStart(const std::filesystem::path& path, std::size_t count) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return {};
  std::string bytes(count, '\0');
  // Shrinks to what was read: a 3-byte file gives 3 bytes for a count of 16.
  bytes.resize(std::fread(bytes.data(), 1, count, file));
  std::fclose(file);
  return bytes;
}

bool StartsAsText(std::string_view start) {
  if (start.empty()) return false;
  for (const char c : start) {
    // As a signed char, UTF-8 bytes from 0x80 up would be negative and fail the test below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (byte == 0x7f) return false;
  }
  return true;
}

}  // namespace vorlen
