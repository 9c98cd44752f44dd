/*
 * Flattens the stack's slots into a snapshot that stands on its own. The height arrays are copied
 * into vectors the snapshot holds, so a later step that changes the stack leaves it as it was.
 */
#include "export/stack_snapshot.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vorlen {

StructureSnapshot CopyStackSnapshot(const LayerStack& stack, std::int32_t step_number,
                                    const std::string& title) {
  StructureSnapshot snapshot;
  Grid& grid = snapshot.grid;
  grid.grid_n = stack.grid_n;
  grid.grid_m = stack.grid_m;
  grid.spacing = stack.spacing;
  grid.grid_x0 = stack.grid_x0;
  grid.grid_y0 = stack.grid_y0;
  grid.grid_width = stack.grid_width;
  grid.grid_length = stack.grid_length;
  grid.margin_x = stack.margin_x;
  grid.margin_y = stack.margin_y;
  snapshot.substrate_thickness = stack.substrate_thickness;
  snapshot.step_number = step_number;
  snapshot.title = title;
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    const Layer* layer = stack.layers[slot].get();
    // Empty slots are skipped, so a position in snapshot.layers is not a slot number: with slots 0
    // and 2 filled, layers[1] has slot 2.
    if (layer == nullptr) continue;
    LayerSnapshot& out = snapshot.layers.emplace_back();
    out.slot = static_cast<std::int32_t>(slot);
    out.bottom = std::make_shared<const std::vector<float>>(layer->bottom);
    out.top = std::make_shared<const std::vector<float>>(layer->top);
    out.material = layer->material;
    out.legend_name = layer->legend_name;
    out.is_resist = layer->is_resist;
    std::copy(layer->color, layer->color + 3, out.color);
    out.alpha = layer->alpha;
  }
  return snapshot;
}

}  // namespace vorlen
