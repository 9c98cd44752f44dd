#include "run/run_history.h"

#include <algorithm>

#include "engine/history_packing.h"
#include "engine/structure_snapshot.h"

namespace vorlen {

void RunHistory::StepDone(const StructureSnapshot& snapshot, const ProcessStep&) {
  const auto before = static_cast<std::size_t>(std::max(snapshot.step_number - 1, 0));
  if (snapshots_.size() > before) {
    snapshots_.resize(before);
    read_from_.reset();
    read_.reset();
  }
  snapshots_.push_back(std::make_shared<const StructureSnapshot>(snapshot));
  // What only the older steps hold now is kept packed (the newest shares its arrays with
  // the stack).
  PackOlderSteps(snapshots_);
}

void RunHistory::StartRun(const ProcessFile& process, const std::vector<MaskPolygon>& masks,
                          std::size_t kept) {
  process_ = process;
  masks_ = masks;
  has_inputs_ = true;
  if (snapshots_.size() > kept) snapshots_.resize(kept);
  read_from_.reset();
  read_.reset();
}

void RunHistory::Clear() {
  snapshots_.clear();
  read_from_.reset();
  read_.reset();
  masks_.clear();
  process_ = ProcessFile{};
  has_inputs_ = false;
}

std::shared_ptr<const StructureSnapshot> RunHistory::Shared(std::int32_t number) const {
  if (number < 1 || static_cast<std::size_t>(number) > snapshots_.size()) return nullptr;
  const auto& kept = snapshots_[static_cast<std::size_t>(number) - 1];
  if (kept == read_from_) return read_;
  auto whole = WithHeights(kept);
  if (whole != kept) {
    read_from_ = kept;
    read_ = whole;
  }
  return whole;
}

}  // namespace vorlen
