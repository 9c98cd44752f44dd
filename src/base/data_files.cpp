#include "base/data_files.h"

#include <system_error>

#include "base/platform.h"

namespace vorlen {

namespace {
// The running executable's folder until SetExecutablePath says otherwise: programs that
// never call it (the tests) find the data folder beside them too.
std::filesystem::path& ExecutableDir() {
  static std::filesystem::path dir = ExecutablePath().parent_path();
  return dir;
}

// The error_code overload makes an unreadable or missing path count as "no file" instead of
// throwing.
bool IsFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}
}  // namespace

void SetExecutablePath(const std::filesystem::path& path) {
  std::error_code ec;
  // The system's word first: argv[0] may be a bare name found on PATH.
  auto exe = ExecutablePath();
  if (exe.empty()) exe = std::filesystem::absolute(path, ec);
  ExecutableDir() = exe.parent_path();
}

std::filesystem::path FindDataFile(std::string_view name) {
  const std::filesystem::path bare(name);
  if (IsFile(bare)) return bare;
  if (!ExecutableDir().empty()) {
    // The build tree keeps the data folder beside the binary's folder.
    for (const auto& candidate : {ExecutableDir() / bare, ExecutableDir() / "data" / bare,
                                  ExecutableDir().parent_path() / "data" / bare,
                                  ExecutableDir().parent_path() / "share" / "vorlen" / bare}) {
      if (IsFile(candidate)) return candidate;
    }
  }
  const std::filesystem::path installed = std::filesystem::path(VORLEN_DATA_DIR) / bare;
  if (IsFile(installed)) return installed;
  return bare;
}

}  // namespace vorlen
