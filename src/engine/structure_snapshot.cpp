#include "engine/structure_snapshot.h"

#include <algorithm>
#include <iterator>

#include "engine/layer_stack.h"

namespace vorlen {

StructureSnapshot TakeSnapshot(const LayerStack& stack, std::int32_t step_number,
                               const std::string& title) {
  StructureSnapshot snapshot;
  snapshot.grid = stack.grid;
  snapshot.substrate_thickness = stack.substrate_thickness;
  snapshot.step_number = step_number;
  snapshot.title = title;
  snapshot.slot_count = static_cast<std::int32_t>(stack.layers.size());
  snapshot.cover = std::make_shared<const std::vector<CoverCell>>(stack.cover);
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    const Layer* layer = stack.layers[slot].get();
    if (layer == nullptr) continue;
    LayerSnapshot& out = snapshot.layers.emplace_back();
    out.slot = static_cast<std::int32_t>(slot);
    out.bottom = std::make_shared<const std::vector<float>>(layer->bottom);
    out.top = std::make_shared<const std::vector<float>>(layer->top);
    out.material = layer->material;
    out.legend_name = layer->legend_name;
    out.is_resist = layer->is_resist;
    std::copy(std::begin(layer->color), std::end(layer->color), std::begin(out.color));
    out.alpha = layer->alpha;
  }
  return snapshot;
}

}  // namespace vorlen
