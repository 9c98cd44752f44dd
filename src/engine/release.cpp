// Release etch: every layer of a target material vanishes, wherever it lies; the layers
// above keep their heights and float over the gap.

#include "base/debug_trace.h"
#include "engine/layer_ops.h"
#include "engine/surface_steps.h"

namespace vorlen {

void ReleaseStep(LayerStack& stack, const ProcessStep& step) {
  DebugTrace("Executing release");
  for (const std::string& name : step.targets) {
    for (auto& layer : stack.layers) {
      if (layer == nullptr || layer->material != name) continue;
      layer->top.Adopt(layer->bottom.Share());  // no thickness left: the same heights
    }
  }
  RecomputeCover(stack);
}

}  // namespace vorlen
