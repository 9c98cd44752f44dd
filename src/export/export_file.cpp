/*
 * Gives the exports their file, folder and name helpers, leaving atomic writing and name rules to
 * the base code.
 */
#include "export/export_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/platform.h"

namespace vorlen {

std::optional<ExportFailure> WriteExportFile(
    const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write) {
  return WriteFileAtomically(path, write);
}

std::optional<ExportFailure> MakeExportFolder(const std::filesystem::path& folder) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) return ExportFailure{folder, code.message()};
  // No error from create_directories is not taken as proof of a folder: a path that is_directory
  // rejects fails with the ENOTDIR text.
  if (!std::filesystem::is_directory(folder, code)) {
    return ExportFailure{folder, std::strerror(ENOTDIR)};
  }
  return std::nullopt;
}

std::string SafeFileName(std::string name) { return FileNameWithinRules(std::move(name)); }

}  // namespace vorlen
