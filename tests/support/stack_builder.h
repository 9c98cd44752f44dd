#pragma once
// Stacks built for tests and benchmarks: from values (a window at a position with grid_n
// nodes across, laid and tabled by the engine, with no layout and no layers), or from a
// process file on a layout.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/errors.h"
#include "engine/layer_stack.h"
#include "process/color_table.h"
#include "process/process_reader.h"

namespace vorlen::test {

// The process values of a window of dx x dy micrometres at (x, y), grid_n nodes across.
inline ProcessFile WindowProcess(float dx, float dy, std::int32_t grid_n, float x = 0.0f,
                                 float y = 0.0f) {
  ProcessFile process;
  process.window_dx = dx;
  process.window_dy = dy;
  process.window_x = x;
  process.window_y = y;
  process.grid_n = grid_n;
  return process;
}

inline std::unique_ptr<LayerStack> MakeStack(float dx, float dy, std::int32_t grid_n,
                                             float x = 0.0f, float y = 0.0f) {
  return std::make_unique<LayerStack>(WindowProcess(dx, dy, grid_n, x, y));
}

// The colour table the program ships: the source tree's data/colors.txt where the build
// says where that is, else found as the program finds it (empty when it cannot be read: the
// reading of a file that names a colour then fails).
inline const ColorTable& ShippedColors() {
  static const ColorTable colors = [] {
    ColorTable table;
#ifdef VORLEN_SOURCE_DIR
    LoadColorTable(std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", table);
#else
    LoadColorTable(table);
#endif
    return table;
  }();
  return colors;
}

// A process file read as the Run command reads it (its lines logged), with the shipped
// colours unless told otherwise; SetupError when it has a fault.
inline ProcessFile ReadProcessForSetup(const std::filesystem::path& process_path, MessageLog& log,
                                       const ColorTable& colors = ShippedColors()) {
  ProcessFile process;
  if (ReadProcessFileReported(process, process_path, colors, log) != 0) {
    throw SetupError("Reading process file failed");
  }
  return process;
}

// The Run command's setup of a process file on a layout: the file read, then the stack of
// its values; SetupError on a fault of either.
inline std::unique_ptr<LayerStack> StackFromFile(const std::filesystem::path& process_path,
                                                 const GdsDatabase& database, MessageLog& log,
                                                 const ColorTable& colors = ShippedColors()) {
  return std::make_unique<LayerStack>(ReadProcessForSetup(process_path, log, colors), database,
                                      log);
}

}  // namespace vorlen::test
