#include "base/new_folder.h"

#include <string>
#include <system_error>

namespace vorlen {

std::optional<std::filesystem::path> MakeNewFolder(const std::filesystem::path& wanted) {
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path candidate = wanted;
    if (n > 1) candidate += " (" + std::to_string(n) + ")";
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
    // Only a name that is taken (by a folder or a file) is worth another try; anything
    // else (no parent, no right to write there) fails the same way for every name.
    std::error_code exists_error;
    if (!std::filesystem::exists(candidate, exists_error)) return std::nullopt;
  }
  return std::nullopt;
}

bool MakeFolderWithParents(const std::filesystem::path& folder, std::string* reason) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder, ec);
  std::error_code is_folder_error;
  if (std::filesystem::is_directory(folder, is_folder_error)) return true;
  // A file under the name reads better said so than as the system's "Not a directory".
  if (reason != nullptr) {
    *reason = std::filesystem::exists(folder, is_folder_error) ? std::string("it is a file, not a folder")
              : ec                                              ? ec.message()
                                                                : std::string("not a folder");
  }
  return false;
}

std::optional<std::filesystem::path> MakeOutputFolder(const std::optional<std::filesystem::path>& out,
                                                      const std::filesystem::path& default_folder) {
  if (!out) return MakeNewFolder(default_folder);
  if (!MakeFolderWithParents(*out, nullptr)) return std::nullopt;
  return *out;
}

}  // namespace vorlen
