#include "export/export_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/platform.h"

namespace vorlen {
namespace {

std::string SystemReason(int error) {
  return error != 0 ? std::strerror(error) : std::string("write failed");
}

}  // namespace

std::optional<ExportFailure> WriteExportFile(
    const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write) {
  const std::filesystem::path temporary =
      path.parent_path() / fmt::format(".{}.{}.part", path.filename().string(), ProcessId());
  errno = 0;
  std::FILE* file = OpenFile(temporary, "wb");
  if (file == nullptr) return ExportFailure{path, SystemReason(errno)};
  errno = 0;
  bool ok = write(file) && std::fflush(file) == 0 && std::ferror(file) == 0;
  int error = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    std::error_code code;
    std::filesystem::rename(temporary, path, code);
    if (!code) return std::nullopt;
    error = code.value();
  }
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return ExportFailure{path, SystemReason(error)};
}

std::optional<ExportFailure> MakeExportFolder(const std::filesystem::path& folder) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) return ExportFailure{folder, code.message()};
  if (!std::filesystem::is_directory(folder, code)) {
    return ExportFailure{folder, std::strerror(ENOTDIR)};
  }
  return std::nullopt;
}

std::string SafeFileName(std::string name) { return FileNameWithinRules(std::move(name)); }

}  // namespace vorlen
