#pragma once
// The snapshots a sweep keeps for later variants, by the step they were taken after, within
// a memory budget. Arrays that several kept snapshots share are counted once. When a new
// snapshot does not fit, the kept ones restored latest go first: in a depth-first order
// those are the ones of the fewest steps.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/structure_snapshot.h"

namespace vorlen {

class SnapshotStash {
 public:
  explicit SnapshotStash(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

  // Keeps the snapshot after `step` unless it does not fit even alone, letting go of
  // those of fewer steps as needed. Returns false when it was not kept.
  bool Keep(std::int32_t step, std::shared_ptr<const StructureSnapshot> snapshot);
  // Lets go of every snapshot whose step is not in `needed` (ascending).
  void KeepOnly(const std::vector<std::int32_t>& needed);
  // The kept snapshot of the most steps up to `step`, or null; *at is its step.
  std::shared_ptr<const StructureSnapshot> Deepest(std::int32_t step, std::int32_t* at) const;

  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t peak_bytes() const { return peak_; }
  std::int32_t dropped() const { return dropped_; }  // let go of for the budget
  std::size_t size() const { return kept_.size(); }

 private:
  std::uint64_t Measure() const;

  std::uint64_t budget_;
  std::map<std::int32_t, std::shared_ptr<const StructureSnapshot>> kept_;
  std::uint64_t bytes_ = 0;
  std::uint64_t peak_ = 0;
  std::int32_t dropped_ = 0;
};

// The bytes of a snapshot's arrays (each counted once).
std::uint64_t SnapshotBytes(const StructureSnapshot& snapshot);

}  // namespace vorlen
