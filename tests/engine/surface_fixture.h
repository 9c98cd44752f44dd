#pragma once
// Small structures for the surface-step tests, built from values: a stack over a window
// of the given size, and layers whose top follows a function of the grid position.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "engine/layer_stack.h"
#include "support/stack_builder.h"

namespace vorlen::testing {

// Stacks over a window (window_dx x window_dy at the origin) with grid_n nodes along x.
using test::MakeStack;

// Appends a layer on the current surface whose top is max(surface, top_at(x, y)) with
// (x, y) the node's grid coordinates; returns its slot.
inline std::size_t AddLayer(LayerStack& stack, const std::string& material,
                            const std::function<float(float, float)>& top_at,
                            bool is_resist = false) {
  auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
  layer->material = material;
  layer->is_resist = is_resist;
  for (std::int32_t m = 0; m < stack.grid.grid_m; ++m) {
    for (std::int32_t n = 0; n < stack.grid.grid_n; ++n) {
      const std::size_t i = stack.grid.Index(n, m);
      const float bottom = stack.cover[i].height;
      const float top = top_at(static_cast<float>(n) * stack.grid.spacing,
                               static_cast<float>(m) * stack.grid.spacing);
      layer->bottom.Mutable()[i] = bottom;
      layer->top.Mutable()[i] = top > bottom ? top : bottom;
    }
  }
  stack.layers.push_back(std::move(layer));
  RecomputeCover(stack);
  return stack.layers.size() - 1;
}

// A layer of constant thickness over the current surface.
inline std::size_t AddFlatLayer(LayerStack& stack, const std::string& material, float thickness,
                                bool is_resist = false) {
  auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
  layer->material = material;
  layer->is_resist = is_resist;
  for (std::size_t i = 0; i < layer->top.size(); ++i) {
    layer->bottom.Mutable()[i] = stack.cover[i].height;
    layer->top.Mutable()[i] = stack.cover[i].height + thickness;
  }
  stack.layers.push_back(std::move(layer));
  RecomputeCover(stack);
  return stack.layers.size() - 1;
}

inline float Thickness(const LayerStack& stack, std::size_t slot, std::int32_t n, std::int32_t m) {
  const Layer& layer = *stack.layers[slot];
  const std::size_t i = stack.grid.Index(n, m);
  return layer.top[i] - layer.bottom[i];
}

inline float Top(const LayerStack& stack, std::size_t slot, std::int32_t n, std::int32_t m) {
  return stack.layers[slot]->top[stack.grid.Index(n, m)];
}

// Restores the thread count when a test that changes it ends.
struct ThreadCountGuard {
  ~ThreadCountGuard() { SetThreadCount(0); }
};

}  // namespace vorlen::testing
