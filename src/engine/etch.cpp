// Etch: cut the target layers down to a front that lies depth below the surface.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/debug_trace.h"
#include "base/large_blocks.h"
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
  // The front replaces the surface it is made from. Nothing clears the array first: the
  // parallel loop writes (and first touches) every entry.
  LargeBlockAllocator<float> allocator;
  const std::unique_ptr<float, std::function<void(float*)>> front(
      allocator.allocate(count), [&](float* p) { allocator.deallocate(p, count); });
  float* const f_all = front.get();
  ParallelFor(0, grid.grid_m, [&](std::int64_t m) {
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::int32_t n = 0; n < grid_n; ++n) f_all[row + n] = stack.cover[row + n].height;
  });
  OffsetSurface(stack, f_all, f_all, -step.depth, step.iso);

  // Only the target layers are written, so only their tops are copied from what the last
  // snapshot holds; a target the front never reaches is shared again after the step.
  std::vector<const float*> tops(slots, nullptr), bottoms(slots, nullptr);
  std::vector<float*> cut(slots, nullptr);
  for (std::size_t l = 0; l < slots; ++l) {
    Layer* layer = stack.layers[l].get();
    if (layer == nullptr) continue;
    if (etchable[l]) cut[l] = layer->top.Mutable().data();
    tops[l] = layer->top.data();
    bottoms[l] = layer->bottom.data();
  }

  // Per node, from the top slot down to slot 1: the substrate in slot 0 is never cut.
  ParallelFor(0, grid.grid_m, [&](std::int64_t m) {
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const std::size_t i = row + n;
      const float f = f_all[i];
      for (std::size_t l = slots; l-- > 1;) {
        if (tops[l] == nullptr) continue;
        const float top = tops[l][i];
        const float bottom = bottoms[l][i];
        if (top == bottom) continue;  // absent here
        if (!etchable[l]) break;      // protects itself and everything below
        if (top > f) {
          if (bottom <= f) {
            cut[l][i] = f;
            break;  // the front ends inside this layer
          }
          cut[l][i] = bottom;  // used up: the front goes on below it
        }
      }
    }
  });

  RecomputeCover(stack);
}

}  // namespace vorlen
