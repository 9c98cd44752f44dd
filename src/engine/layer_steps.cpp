// The layer steps that need no surface offset: substrate, coating and strip, and the
// new layer every step starts from.

#include <algorithm>
#include <iterator>
#include <memory>

#include "base/debug_trace.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"

namespace vorlen {

// Lays the film over the current cover heights: the cover becomes the bottom, the top starts as
// the same surface raised by the thickness, and SmoothTop then works on that top. The cover is
// only read here, so the caller has to update it.
void CoatLayer(const LayerStack& stack, Layer& layer, float thickness, float planarisation) {
  const CoverCell* cover = stack.cover.data();
  float* bottom = layer.bottom.Mutable().data();
  float* top = layer.top.Mutable().data();
  ParallelFor(0, stack.NodeCount(), [&](std::int64_t i) {
    bottom[i] = cover[i].height;
    top[i] = cover[i].height + thickness;
  });
  // The radius grows with both factors: thickness 0.5 and planarisation 0.4 give 1.1 * 0.4 = 0.44,
  // and planarisation 0 gives radius 0.
  float radius = thickness * 2.2f;
  radius = radius * planarisation;
  SmoothTop(stack, layer, radius);
}

// Sets no heights; the caller fills top and bottom before appending the layer.
std::unique_ptr<Layer> NewStepLayer(const LayerStack& stack, const ProcessStep& step) {
  auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
  layer->material = step.material;
  layer->legend_name = step.legend_name;
  std::copy(std::begin(step.color), std::end(step.color), std::begin(layer->color));
  layer->alpha = step.alpha;
  return layer;
}

void CoatingStep(LayerStack& stack, const ProcessStep& step) {
  DebugTrace("Executing coating");
  auto layer = NewStepLayer(stack, step);
  CoatLayer(stack, *layer, step.thickness, step.dop);
  stack.layers.push_back(std::move(layer));
  // Must follow the append, since the cover is rebuilt from the stack.
  RecomputeCover(stack);
}

void StripStep(LayerStack& stack, const ProcessStep&) {
  DebugTrace("Executing strip");
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    // Emptying the slot instead of erasing it keeps the other layers' indices and this loop's
    // count unchanged.
    if (stack.layers[slot] && stack.layers[slot]->is_resist) stack.RemoveLayer(slot);
  }
  RecomputeCover(stack);
}

void SubstrateStep(LayerStack& stack, const ProcessStep& step) {
  auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
  layer->material = "_SUB_";
  layer->legend_name = "SUBSTRATE";
  for (int i = 0; i < 3; ++i) layer->color[i] = step.color[i];  // the reader's beige
  layer->alpha = 1.0f;
  // A twentieth of the window width: a window_dx of 20 gives a thickness of 1.
  stack.substrate_thickness = 0.05f * stack.process.window_dx;
  const float thickness = stack.substrate_thickness;
  float* bottom = layer->bottom.Mutable().data();
  float* top = layer->top.Mutable().data();
  CoverCell* cover = stack.cover.Mutable().data();
  ParallelFor(0, stack.NodeCount(), [&](std::int64_t i) {
    // Read before the cover cell is overwritten below; each iteration touches only its own node,
    // so the nodes can run in parallel.
    bottom[i] = cover[i].height;
    top[i] = bottom[i] + thickness;
    cover[i] = CoverCell{0, top[i]};
  });
  stack.layers.push_back(std::move(layer));
}


}  // namespace vorlen
