/*
 * Holds one run's structure snapshots in step order with the inputs that made them, and rebuilds a
 * layer stack from a snapshot. StartRun records the inputs and trims the list, StepDone then adds
 * to it, and Step looks one up for RestoreStructure.
 */
#include "shell/run_history.h"

#include <algorithm>
#include <memory>

#include "engine/layer_stack.h"

namespace vorlen {

void RunHistory::StepDone(const StructureSnapshot& snapshot, const ProcessStep&) {
  const auto before = static_cast<std::size_t>(std::max(snapshot.step_number - 1, 0));
  // A step run again replaces its old snapshot and drops the later ones: with five held, step 3
  // cuts the list to two and lands at index 2.
  if (snapshots_.size() > before) snapshots_.resize(before);
  snapshots_.push_back(snapshot);
}

void RunHistory::StartRun(const ProcessFile& process, const std::vector<MaskPolygon>& masks,
                          std::size_t kept) {
  process_ = process;
  masks_ = masks;
  has_inputs_ = true;
  // Only shortens: a kept beyond the list's size changes nothing.
  if (snapshots_.size() > kept) snapshots_.resize(kept);
}

void RunHistory::Clear() {
  snapshots_.clear();
  masks_.clear();
  process_ = ProcessFile{};
  has_inputs_ = false;
}

const StructureSnapshot* RunHistory::Step(std::int32_t number) const {
  // Numbers start at 1, so 0 gives null. The pointer leads into the list, and later changes to it
  // can invalidate it.
  if (number < 1 || static_cast<std::size_t>(number) > snapshots_.size()) return nullptr;
  return &snapshots_[static_cast<std::size_t>(number) - 1];
}

void RestoreStructure(LayerStack& stack, const StructureSnapshot& snapshot) {
  // Emptied slots stay, so that the next layer gets the slot it got in the first run.
  stack.layers.clear();
  // With slot_count 4 and layers in slots 0 and 2, slots 1 and 3 stay null.
  stack.layers.resize(static_cast<std::size_t>(snapshot.slot_count));
  for (const LayerSnapshot& saved : snapshot.layers) {
    const auto slot = static_cast<std::size_t>(saved.slot);
    if (stack.layers.size() <= slot) stack.layers.resize(slot + 1);
    auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
    layer->bottom = *saved.bottom;
    layer->top = *saved.top;
    layer->material = saved.material;
    layer->legend_name = saved.legend_name;
    layer->is_resist = saved.is_resist;
    std::copy(saved.color, saved.color + 3, layer->color);
    layer->alpha = saved.alpha;
    stack.layers[slot] = std::move(layer);
  }
  // Without a saved cover the stack keeps the one it has.
  if (snapshot.cover) stack.cover = *snapshot.cover;
  stack.substrate_thickness = snapshot.substrate_thickness;
}

}  // namespace vorlen
