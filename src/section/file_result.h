#pragma once
// The end of writing one section file.

#include <filesystem>
#include <system_error>

namespace vorlen {

// Passes `ok` through; on failure removes what was left of the file when it is a regular
// file (never a device such as /dev/full that refused the bytes).
inline bool KeepFileOnlyIfWritten(bool ok, const std::filesystem::path& path) {
  if (!ok) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
  }
  return ok;
}

}  // namespace vorlen
