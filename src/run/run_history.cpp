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
  // Within a budget the step before this one stays only when it is one of every K-th.
  if (budget_ > 0 && !snapshots_.empty() && !KeptAtK(snapshots_.size() - 1)) Drop(snapshots_.size() - 1);
  snapshots_.push_back(std::make_shared<const StructureSnapshot>(snapshot));
  // What only the older steps hold now is kept packed (the newest shares its arrays with
  // the stack); the packing goes over the kept steps, the one kept last before the newest
  // taking the place of the step before it.
  std::vector<std::size_t> at;
  SnapshotList kept;
  for (std::size_t k = 0; k < snapshots_.size(); ++k) {
    if (!snapshots_[k]) continue;
    at.push_back(k);
    kept.push_back(snapshots_[k]);
  }
  PackOlderSteps(kept);
  for (std::size_t i = 0; i < kept.size(); ++i) snapshots_[at[i]] = std::move(kept[i]);
  KeepWithinBudget();
}

bool RunHistory::KeptAtK(std::size_t index) const {
  return (index + 1) % static_cast<std::size_t>(every_) == 0;
}

void RunHistory::Drop(std::size_t index) {
  if (snapshots_[index] && snapshots_[index] == read_from_) {
    read_from_.reset();
    read_.reset();
  }
  snapshots_[index].reset();
}

std::uint64_t RunHistory::OlderBytes() const {
  if (snapshots_.empty()) return 0;
  const std::uint64_t newest = HeldBytes({snapshots_.back()});
  const std::uint64_t all = HeldBytes(snapshots_);
  return all > newest ? all - newest : 0;
}

void RunHistory::KeepWithinBudget() {
  if (budget_ == 0 || snapshots_.size() < 2) return;
  while (OlderBytes() > budget_) {
    if (static_cast<std::size_t>(every_) >= snapshots_.size()) {
      // Even one older step is too much: only the newest stays.
      for (std::size_t k = 0; k + 1 < snapshots_.size(); ++k) Drop(k);
      return;
    }
    every_ *= 2;
    for (std::size_t k = 0; k + 1 < snapshots_.size(); ++k) {
      if (!KeptAtK(k)) Drop(k);
    }
  }
}

void RunHistory::SetBudget(std::uint64_t bytes) {
  budget_ = bytes;
  if (budget_ == 0) every_ = 1;
  KeepWithinBudget();
}

std::int32_t RunHistory::KeptAtOrBefore(std::int32_t number) const {
  for (std::int32_t k = std::min(number, static_cast<std::int32_t>(snapshots_.size())); k >= 1; --k) {
    if (snapshots_[static_cast<std::size_t>(k) - 1]) return k;
  }
  return 0;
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
  every_ = 1;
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
