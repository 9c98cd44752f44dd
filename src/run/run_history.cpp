#include "run/run_history.h"

#include <algorithm>
#include "engine/packed_cover.h"
#include "engine/structure_snapshot.h"

namespace vorlen {

void RunHistory::StepDone(const StructureSnapshot& snapshot, const ProcessStep&) {
  const auto before = static_cast<std::size_t>(std::max(snapshot.step_number - 1, 0));
  if (snapshots_.size() > before) snapshots_.resize(before);
  // The step before this one is kept with its cover map packed: the newest shares its map
  // with the stack, every older one would hold a grid's worth of cells of its own.
  if (!snapshots_.empty() && snapshots_.back()->cover)
    snapshots_.back() = std::make_shared<const StructureSnapshot>(PackCover(*snapshots_.back()));
  snapshots_.push_back(std::make_shared<const StructureSnapshot>(snapshot));
}

void RunHistory::StartRun(const ProcessFile& process, const std::vector<MaskPolygon>& masks,
                          std::size_t kept) {
  process_ = process;
  masks_ = masks;
  has_inputs_ = true;
  if (snapshots_.size() > kept) snapshots_.resize(kept);
}

void RunHistory::Clear() {
  snapshots_.clear();
  masks_.clear();
  process_ = ProcessFile{};
  has_inputs_ = false;
}

std::shared_ptr<const StructureSnapshot> RunHistory::Shared(std::int32_t number) const {
  if (number < 1 || static_cast<std::size_t>(number) > snapshots_.size()) return nullptr;
  return snapshots_[static_cast<std::size_t>(number) - 1];
}

}  // namespace vorlen
