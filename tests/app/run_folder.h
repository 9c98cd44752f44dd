#pragma once
// A scratch folder for running the binary: a colour table and a layout whose cell TOP
// holds one rectangle on layer 1 from (1, 1) to (4, 3) um.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/top_rectangle_layout.h"

#include "base/platform.h"

namespace vorlen::testing {

// The folder's name carries the process id: several builds of the project may run the
// same test at once on one machine.
inline std::filesystem::path MakeRunFolder(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (name + "_" + std::to_string(ProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "colors.txt", std::ios::binary) << "beige x 245, 245, 220\nblue x 0, 0, 255\n";
  WriteTopRectangleLayout(dir / "layout.gds");
  return dir;
}

}  // namespace vorlen::testing
