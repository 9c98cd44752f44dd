// Etch: cut the target layers down to a front that lies depth below the surface.

#include <cstddef>
#include <vector>

#include "base/debug_trace.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "engine/surface_steps.h"

namespace vorlen {

void EtchStep(LayerStack& stack, const ProcessStep& step) {
  DebugTrace("Executing etch");
  const std::size_t slots = stack.layers.size();
  std::vector<std::uint8_t> etchable(slots, 0);
  for (const std::string& name : step.targets) {
    for (std::size_t l = 0; l < slots; ++l) {
      const Layer* layer = stack.layers[l].get();
      if (layer != nullptr && (layer->material == name || layer->is_resist)) etchable[l] = 1;
    }
  }

  const Grid& grid = stack.grid;
  const std::int32_t grid_n = grid.grid_n;
  const std::size_t count = static_cast<std::size_t>(grid.NodeCount());
  std::vector<float> surface(count);
  ParallelFor(0, static_cast<std::int64_t>(count),
              [&](std::int64_t i) { surface[i] = stack.cover[i].height; });
  std::vector<float> front;
  OffsetSurface(stack, front, surface, -step.depth, step.iso);

  // Per node, from the top slot down to slot 1: the substrate in slot 0 is never cut.
  ParallelFor(0, grid.grid_m, [&](std::int64_t m) {
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const std::size_t i = row + n;
      const float f = front[i];
      for (std::size_t l = slots; l-- > 1;) {
        Layer* layer = stack.layers[l].get();
        if (layer == nullptr) continue;
        float& top = layer->top[i];
        const float bottom = layer->bottom[i];
        if (top == bottom) continue;  // absent here
        if (!etchable[l]) break;      // protects itself and everything below
        if (top > f) {
          top = f;
          if (bottom <= top) break;  // the front ends inside this layer
          top = bottom;              // used up: the front goes on below it
        }
      }
    }
  });

  RecomputeCover(stack);
  for (std::size_t l = 0; l < slots; ++l) {
    if (etchable[l]) stack.layers[l]->dirty = true;
  }
}

}  // namespace vorlen
