#pragma once
// The structure after every step of the last run, with the inputs it ran from (the
// process file's values and the mask polygons), so that a re-run can start at the first
// step an edit changed. Snapshot k - 1 is step k's (the substrate is step 1).
//
// Within a memory budget: when the steps before the newest hold more than the budget, only
// every K-th step is kept (K = 2, 4, 8 … as needed, the steps kept at K being among those
// kept at K / 2) and the newest, whose arrays the structure holds anyway. A re-run then
// starts at the kept step nearest before the first changed one and runs the steps between
// again; a dropped step's entry is null.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/structure_snapshot.h"
#include "gds/mask_polygons.h"
#include "process/process_file.h"
#include "run/step_observer.h"

namespace vorlen {

class RunHistory final : public StepObserver {
 public:
  // A step's snapshot replaces the snapshots of that step and of every step after it.
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override;

  // The inputs of the run that is starting; the snapshots of its first `kept` steps stay.
  void StartRun(const ProcessFile& process, const std::vector<MaskPolygon>& masks,
                std::size_t kept);
  void Clear();

  // The bytes the steps before the newest may hold (engine/history_packing.h's HeldBytes,
  // what the newest holds not counted); 0: no limit, every step kept.
  void SetBudget(std::uint64_t bytes);
  std::uint64_t budget() const { return budget_; }
  // Every keep_every()-th step is kept (1: every step).
  std::int32_t keep_every() const { return every_; }
  // What the kept steps before the newest hold, by the budget's measure.
  std::uint64_t OlderBytes() const;
  // The step of the nearest kept snapshot at or before step `number`; 0 when there is none.
  std::int32_t KeptAtOrBefore(std::int32_t number) const;

  // The steps as kept: older ones with arrays packed (engine/history_packing.h). Read a
  // step's structure through Shared or Step.
  const std::vector<std::shared_ptr<const StructureSnapshot>>& snapshots() const {
    return snapshots_;
  }
  // Step number's snapshot with every height array whole, or null when the last run did
  // not reach it or the budget let go of it. Shared, so that a view on another thread can hold a step while the run
  // goes on; two readers of a step get the same arrays while either holds them.
  std::shared_ptr<const StructureSnapshot> Step(std::int32_t number) const { return Shared(number); }
  std::shared_ptr<const StructureSnapshot> Shared(std::int32_t number) const;
  const ProcessFile& process() const { return process_; }
  const std::vector<MaskPolygon>& masks() const { return masks_; }
  bool has_inputs() const { return has_inputs_; }

 private:
  std::vector<std::shared_ptr<const StructureSnapshot>> snapshots_;
  // The packed step read last and what it was handed out as: a window asks again for the
  // step it shows on every frame, and gets the same arrays (its meshes stay) instead of
  // unpacking them anew each time.
  mutable std::shared_ptr<const StructureSnapshot> read_from_;
  mutable std::shared_ptr<const StructureSnapshot> read_;
  ProcessFile process_;
  std::vector<MaskPolygon> masks_;
  bool has_inputs_ = false;
  std::uint64_t budget_ = 0;
  std::int32_t every_ = 1;

  // Whether snapshot `index` (step index + 1) is one of every K-th.
  bool KeptAtK(std::size_t index) const;
  // Lets go of snapshot `index` (and of what was read from it).
  void Drop(std::size_t index);
  void KeepWithinBudget();
};

}  // namespace vorlen
