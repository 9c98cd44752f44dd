#pragma once
// A working folder with the program's data files (the colour table and the rest of data/),
// made the working directory, for the benchmarks that drive a run as the window does: the
// data files are looked for in the working directory first.

#include <filesystem>

namespace vorlen::testing {

inline void EnterWorkFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(VORLEN_SOURCE_DIR) / "data")) {
    std::filesystem::copy(entry.path(), folder / entry.path().filename(),
                          std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::current_path(folder);
}

}  // namespace vorlen::testing
