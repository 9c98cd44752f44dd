#pragma once
// The layout most tests run on: cell TOP with one rectangle on layer 1 from (1, 1) to
// (4, 3) um.

#include <filesystem>

#include "support/gds_writer.h"

namespace vorlen::testing {

inline void WriteTopRectangleLayout(const std::filesystem::path& path) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("TOP");
  w.Rectangle(1, 1000, 1000, 4000, 3000);
  w.EndStructure();
  w.EndLibrary();
  w.WriteFile(path);
}

}  // namespace vorlen::testing
