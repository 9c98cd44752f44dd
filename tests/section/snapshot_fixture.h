#pragma once
// Snapshots for the section tests: a copy of a stack built by the engine's test helpers,
// or a grid with layers given as functions of the layout position.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/layer_stack.h"
#include "engine/structure_snapshot.h"
#include "support/stack_builder.h"

namespace vorlen::testing {

inline Grid GridOf(const LayerStack& stack) { return stack.grid; }

inline LayerSnapshot LayerOf(std::int32_t slot, std::vector<float> bottom, std::vector<float> top,
                             const std::string& material, float r, float g, float b,
                             float alpha = 1.0f) {
  LayerSnapshot layer;
  layer.slot = slot;
  layer.bottom = std::make_shared<const GridArray<float>>(bottom.begin(), bottom.end());
  layer.top = std::make_shared<const GridArray<float>>(top.begin(), top.end());
  layer.material = material;
  layer.legend_name = material + " film";
  layer.color[0] = r;
  layer.color[1] = g;
  layer.color[2] = b;
  layer.alpha = alpha;
  return layer;
}

// Every live layer of the stack, copied.
inline StructureSnapshot SnapshotOf(const LayerStack& stack, std::int32_t step_number = 1,
                                    const std::string& title = "step") {
  StructureSnapshot snapshot;
  snapshot.grid = GridOf(stack);
  snapshot.substrate_thickness = stack.substrate_thickness;
  snapshot.step_number = step_number;
  snapshot.title = title;
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    const Layer* layer = stack.layers[slot].get();
    if (layer == nullptr) continue;
    LayerSnapshot copy =
        LayerOf(static_cast<std::int32_t>(slot), {layer->bottom.begin(), layer->bottom.end()},
                {layer->top.begin(), layer->top.end()}, layer->material,
                layer->color[0], layer->color[1], layer->color[2], layer->alpha);
    copy.legend_name = layer->legend_name;
    copy.is_resist = layer->is_resist;
    snapshot.layers.push_back(std::move(copy));
  }
  return snapshot;
}

// A window of dx x dy at the origin with grid_n nodes along x, laid out as the engine does.
inline Grid WindowGrid(float dx, float dy, std::int32_t grid_n) {
  return LayGrid(test::WindowProcess(dx, dy, grid_n));
}

// A node array whose value at node (n, m) is f(x, y) of the node's layout position.
inline std::vector<float> NodeField(const Grid& grid, const std::function<float(float, float)>& f) {
  std::vector<float> values(static_cast<std::size_t>(grid.NodeCount()));
  for (std::int32_t m = 0; m < grid.grid_m; ++m) {
    for (std::int32_t n = 0; n < grid.grid_n; ++n)
      values[grid.Index(n, m)] = f(grid.NodeX(n), grid.NodeY(m));
  }
  return values;
}

}  // namespace vorlen::testing
