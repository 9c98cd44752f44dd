#pragma once
// The layer-list operations and the steps that need no surface offset: cover map,
// substrate, coating, strip, dump, and the disc helpers shared with the photo step.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/layer_stack.h"

namespace vorlen {

struct NodeOffset {
  std::int32_t dn = 0;
  std::int32_t dm = 0;
};

void RecomputeCover(LayerStack& stack);
// A new layer over the stack's grid with the step's material, legend name, colour and
// opacity; not yet appended.
std::unique_ptr<Layer> NewStepLayer(const LayerStack& stack, const ProcessStep& step);
// The substrate layer, coloured as the Substrate step says (the reader gives it the colour
// table's beige).
void SubstrateStep(LayerStack& stack, const ProcessStep& step);
void CoatLayer(const LayerStack& stack, Layer& layer, float thickness, float planarisation);
void SmoothTop(const LayerStack& stack, Layer& layer, float radius);
std::vector<NodeOffset> DiscOffsets(const LayerStack& stack, float radius);
std::vector<NodeOffset> EdgeOffsets(const LayerStack& stack, float radius);

void CoatingStep(LayerStack& stack, const ProcessStep& step);
void StripStep(LayerStack& stack, const ProcessStep& step);
// Writes VertexData.txt into the given folder (the working directory in a run).
// Returns false with a reason when the file cannot be opened or written.
bool DumpStep(const LayerStack& stack, const std::filesystem::path& file, std::string* reason);

}  // namespace vorlen
