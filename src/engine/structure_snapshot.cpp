/*
 * Passes a structure between the running stack and a snapshot by sharing its height and cover
 * arrays. Taking skips empty slots but records each layer's slot number; restoring uses those
 * numbers to rebuild the slots with the same gaps. TopOf, BottomOf and CoverOf supply the arrays
 * on the way back.
 */
#include "engine/structure_snapshot.h"

#include <algorithm>
#include <iterator>

#include "engine/history_packing.h"
#include "engine/layer_stack.h"
#include "engine/packed_cover.h"

namespace vorlen {

StructureSnapshot TakeSnapshot(const LayerStack& stack, std::int32_t step_number,
                               const std::string& title) {
  StructureSnapshot snapshot;
  snapshot.grid = stack.grid;
  snapshot.substrate_thickness = stack.substrate_thickness;
  snapshot.step_number = step_number;
  snapshot.title = title;
  snapshot.cover = stack.cover.Share();
  snapshot.slot_count = static_cast<std::int32_t>(stack.layers.size());
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    const Layer* layer = stack.layers[slot].get();
    // Slots {A, null, B} give two entries, with slots 0 and 2, and a slot_count of 3.
    if (layer == nullptr) continue;
    LayerSnapshot& out = snapshot.layers.emplace_back();
    out.slot = static_cast<std::int32_t>(slot);
    out.bottom = layer->bottom.Share();
    out.top = layer->top.Share();
    out.material = layer->material;
    out.legend_name = layer->legend_name;
    out.is_resist = layer->is_resist;
    std::copy(std::begin(layer->color), std::end(layer->color), std::begin(out.color));
    out.alpha = layer->alpha;
  }
  return snapshot;
}

void RestoreSnapshot(LayerStack& stack, const StructureSnapshot& snapshot) {
  const Grid& grid = stack.grid;
  // Built aside with every slot null, so an exception while unpacking leaves the stack's old
  // layers in place.
  std::vector<std::unique_ptr<Layer>> layers(static_cast<std::size_t>(snapshot.slot_count));
  for (const LayerSnapshot& saved : snapshot.layers) {
    // An empty grid makes no arrays: the snapshot's are taken in their place.
    auto layer = std::make_unique<Layer>(0, 0, grid.spacing);
    // The node counts come from the stack's grid, not the snapshot's, so the two must match.
    layer->grid_n = grid.grid_n;
    layer->grid_m = grid.grid_m;
    layer->top.Adopt(TopOf(saved));
    layer->bottom.Adopt(BottomOf(saved));
    layer->material = saved.material;
    layer->legend_name = saved.legend_name;
    layer->is_resist = saved.is_resist;
    std::copy(std::begin(saved.color), std::end(saved.color), std::begin(layer->color));
    layer->alpha = saved.alpha;
    const auto slot = static_cast<std::size_t>(saved.slot);
    // A slot number beyond slot_count widens the list: slot 4 with a count of 3 makes five slots.
    if (slot >= layers.size()) layers.resize(slot + 1);
    layers[slot] = std::move(layer);
  }
  stack.layers = std::move(layers);
  // Without a cover in the snapshot, the stack keeps its present map.
  if (auto cover = CoverOf(snapshot)) stack.cover.Adopt(std::move(cover));
  stack.substrate_thickness = snapshot.substrate_thickness;
}

}  // namespace vorlen
