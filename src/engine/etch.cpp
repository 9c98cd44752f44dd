// Etch: cut the target layers down to a front that lies depth below the surface.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/debug_trace.h"
#include "base/large_blocks.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "engine/surface_steps.h"

namespace vorlen {

namespace {

// Per node, from the top slot down to slot 1 (the substrate in slot 0 is never cut): calls
// cut(l, height) for every layer the front lowers, in that order. A lowered top always
// differs from the one before (the front lies below it, or the layer is used up and was
// present), so a layer is changed exactly where cut is called for it.
template <typename Cut>
inline void WalkNode(std::size_t slots, const std::uint8_t* etchable, const float* const* tops,
                     const float* const* bottoms, std::size_t i, float f, Cut&& cut) {
  for (std::size_t l = slots; l-- > 1;) {
    if (tops[l] == nullptr) continue;
    const float top = tops[l][i];
    const float bottom = bottoms[l][i];
    if (top == bottom) continue;  // absent here
    if (!etchable[l]) break;      // protects itself and everything below
    if (top > f) {
      if (bottom <= f) {
        cut(l, f);
        break;  // the front ends inside this layer
      }
      cut(l, bottom);  // used up: the front goes on below it
    }
  }
}

}  // namespace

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
  const std::int32_t grid_n = grid.grid_n, grid_m = grid.grid_m;
  const std::size_t count = static_cast<std::size_t>(grid.NodeCount());
  // The front replaces the surface it is made from. Nothing clears the array first: the
  // parallel loop writes every entry.
  ScratchArray<float> front(count, BlockFill::kAnyBytes);
  float* const f_all = front.data();
  ParallelFor(0, grid_m, [&](std::int64_t m) {
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::int32_t n = 0; n < grid_n; ++n) f_all[row + n] = stack.cover[row + n].height;
  });
  OffsetSurface(stack, f_all, f_all, -step.depth, step.iso);

  std::vector<const float*> tops(slots, nullptr), bottoms(slots, nullptr);
  for (std::size_t l = 0; l < slots; ++l) {
    if (const Layer* layer = stack.layers[l].get()) {
      tops[l] = layer->top.data();
      bottoms[l] = layer->bottom.data();
    }
  }

  // Which targets the front lowers anywhere, found first: only those get new tops, and a
  // target the front never reaches keeps the array the last snapshot holds. The search
  // ends once every target has been seen lowered somewhere, which is soon wherever the
  // front opens the surface.
  std::size_t targets = 0;
  for (std::size_t l = 1; l < slots; ++l) targets += etchable[l] && tops[l] != nullptr ? 1 : 0;
  std::unique_ptr<std::atomic<bool>[]> lowered(new std::atomic<bool>[slots]);
  for (std::size_t l = 0; l < slots; ++l) lowered[l] = false;
  std::atomic<std::size_t> found{0};
  ParallelFor(0, grid_m, [&](std::int64_t m) {
    if (found.load(std::memory_order_relaxed) == targets) return;
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::size_t i = row; i < row + static_cast<std::size_t>(grid_n); ++i) {
      WalkNode(slots, etchable.data(), tops.data(), bottoms.data(), i, f_all[i],
               [&](std::size_t l, float) {
                 if (!lowered[l].load(std::memory_order_relaxed) && !lowered[l].exchange(true)) {
                   found.fetch_add(1, std::memory_order_relaxed);
                 }
               });
    }
  });

  // The new tops are copied and cut in one parallel pass, instead of a copy of each whole
  // array first and a pass that cuts it after; the old arrays stay as they are for the
  // snapshots that hold them. They are made side by side, each cleared by a thread of
  // its own (a vector clears what it is given, whatever is written over it next).
  std::vector<std::size_t> lowered_slots;
  for (std::size_t l = 0; l < slots; ++l) {
    if (lowered[l]) lowered_slots.push_back(l);
  }
  std::vector<std::shared_ptr<GridArray<float>>> fresh(slots);
  std::vector<float*> cut(slots, nullptr);
  ParallelFor(0, static_cast<std::int64_t>(lowered_slots.size()), [&](std::int64_t k) {
    const std::size_t l = lowered_slots[static_cast<std::size_t>(k)];
    fresh[l] = std::make_shared<GridArray<float>>();
    ResizeLarge(*fresh[l], count);  // on huge pages where the system has them
    cut[l] = fresh[l]->data();
  });
  ParallelFor(0, grid_m, [&](std::int64_t m) {
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::size_t l = 0; l < slots; ++l) {
      if (cut[l] != nullptr) std::copy(tops[l] + row, tops[l] + row + grid_n, cut[l] + row);
    }
    for (std::size_t i = row; i < row + static_cast<std::size_t>(grid_n); ++i) {
      WalkNode(slots, etchable.data(), tops.data(), bottoms.data(), i, f_all[i],
               [&](std::size_t l, float height) { cut[l][i] = height; });
    }
  });
  for (std::size_t l = 0; l < slots; ++l) {
    if (fresh[l]) stack.layers[l]->top.Adopt(std::move(fresh[l]));
  }

  RecomputeCover(stack);
}

}  // namespace vorlen
