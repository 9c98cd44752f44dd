/*
 * Holds snapshots in a map ordered by step and keeps their measured size within a byte budget.
 * Keep and KeepOnly change the map and then measure it afresh, because kept snapshots can share
 * arrays, so letting one go frees only what no other holds. Deepest just looks up.
 */
#include "sweep/snapshot_stash.h"

#include <algorithm>
#include <unordered_set>

#include "engine/packed_cover.h"

namespace vorlen {

namespace {

void AddArrays(const StructureSnapshot& snapshot, std::unordered_set<const void*>& seen,
               std::uint64_t& bytes) {
  auto add = [&](const auto& array) {
    // The address marks an array as counted, so one reached through several layers or snapshots
    // adds its bytes once; a null array adds nothing.
    if (array && seen.insert(array.get()).second) {
      bytes += array->size() * sizeof((*array)[0]);
    }
  };
  for (const LayerSnapshot& layer : snapshot.layers) {
    add(layer.bottom);
    add(layer.top);
  }
  add(snapshot.cover);
  if (snapshot.packed_cover && seen.insert(snapshot.packed_cover.get()).second)
    bytes += snapshot.packed_cover->Bytes();
}

}  // namespace

std::uint64_t SnapshotBytes(const StructureSnapshot& snapshot) {
  std::unordered_set<const void*> seen;
  std::uint64_t bytes = 0;
  AddArrays(snapshot, seen, bytes);
  return bytes;
}

std::uint64_t SnapshotStash::Measure() const {
  std::unordered_set<const void*> seen;
  std::uint64_t bytes = 0;
  for (const auto& [step, snapshot] : kept_) AddArrays(*snapshot, seen, bytes);
  return bytes;
}

bool SnapshotStash::Keep(std::int32_t step, std::shared_ptr<const StructureSnapshot> snapshot) {
  kept_[step] = std::move(snapshot);
  bytes_ = Measure();
  while (bytes_ > budget_ && !kept_.empty()) {
    const bool is_new = kept_.begin()->first == step;
    kept_.erase(kept_.begin());
    ++dropped_;
    bytes_ = Measure();
    if (is_new) return false;
  }
  peak_ = std::max(peak_, bytes_);
  return kept_.count(step) != 0;
}

void SnapshotStash::KeepOnly(const std::vector<std::int32_t>& needed) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    // The search relies on `needed` being in ascending order.
    if (std::binary_search(needed.begin(), needed.end(), it->first)) {
      ++it;
    } else {
      it = kept_.erase(it);
    }
  }
  bytes_ = Measure();
}

std::shared_ptr<const StructureSnapshot> SnapshotStash::Deepest(std::int32_t step,
                                                                std::int32_t* at) const {
  // upper_bound finds the first step beyond `step`, so the entry before it is the answer: with 2
  // and 5 kept, 4 gives 2, while 1 gives null and leaves *at as it was.
  auto it = kept_.upper_bound(step);
  if (it == kept_.begin()) return nullptr;
  --it;
  if (at) *at = it->first;
  return it->second;
}

}  // namespace vorlen
