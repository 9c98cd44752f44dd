// Deposition: a new layer grown over the current surface by the surface offset.

#include <cstddef>
#include <memory>

#include "base/debug_trace.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "engine/surface_steps.h"

namespace vorlen {

void DepositionStep(LayerStack& stack, const ProcessStep& step) {
  DebugTrace("Executing deposition");
  auto layer = NewStepLayer(stack, step);

  const Grid& grid = stack.grid;
  const std::int32_t grid_n = grid.grid_n;
  auto& bottom = layer->bottom.Mutable();
  auto& top = layer->top.Mutable();
  ParallelFor(0, grid.grid_m, [&](std::int64_t m) {
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::int32_t n = 0; n < grid_n; ++n) bottom[row + n] = stack.cover[row + n].height;
  });

  // The grown surface goes straight into top, which already has its size.
  OffsetSurface(stack, top.data(), bottom.data(), step.thickness, step.step_coverage);

  // Never thinner than zero; a NaN from degenerate geometry keeps the bottom.
  ParallelFor(0, grid.grid_m, [&](std::int64_t m) {
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const float f = top[row + n];
      const float b = bottom[row + n];
      top[row + n] = f > b ? f : b;
    }
  });

  stack.layers.push_back(std::move(layer));
  RecomputeCover(stack);
}

}  // namespace vorlen
