#pragma once
// Stacks built from values for tests and benchmarks: a window at a position with grid_n
// nodes across, laid and tabled by the engine, with no layout and no layers.

#include <cstdint>
#include <memory>

#include "engine/layer_stack.h"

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

}  // namespace vorlen::test
