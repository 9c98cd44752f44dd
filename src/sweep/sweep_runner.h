#pragma once
// The run of a sweep's variants in one process, in the order of shared prefixes: each
// variant's structure is restored from the snapshot after the last step it shares with the
// variant before it and only the steps after it run; a variant that changes the settings,
// the location or the gds line is set up anew. Measurements of the restored steps are the
// earlier variant's (the same structure); those of the steps run are taken from the new
// snapshots.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/message_log.h"
#include "engine/structure_snapshot.h"
#include "gds/gds_database.h"
#include "measure/measurement.h"
#include "process/process_file.h"
#include "run/stop_token.h"
#include "sweep/prefix_order.h"
#include "sweep/sweep_results.h"

namespace vorlen {

// What is done with a variant's run besides its measurements (pictures, exports). Called
// in run order; a throw ends the variant as a failed step does.
class VariantOutputs {
 public:
  virtual ~VariantOutputs() = default;
  // Steps 1 to `restored` are those of `source` (an earlier variant), the others run now.
  virtual void Begin(const Variant& variant, std::int32_t restored, const Variant* source) = 0;
  virtual void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) = 0;
  virtual void End(bool completed) = 0;
};

struct SweepRunSettings {
  std::uint64_t memory_budget = 0;  // bytes for the kept snapshots
  // Where a dump step of a variant writes VertexData.txt.
  std::function<std::filesystem::path(const Variant&)> dump_folder;
  // Looked at before each step; a stop ends the sweep there (the variants not reached fail).
  StopToken stop;
  // The varied arguments' NAME.ARG, for the log's line of each variant.
  std::vector<std::string> targets;
  // Told before each variant runs: its position in the order (from 0) and the count.
  std::function<void(std::size_t position, std::size_t count)> progress;
};

struct SweepRunStats {
  std::int64_t steps_run = 0;
  std::int64_t steps_restored = 0;
  std::int32_t setups = 0;
  std::int32_t failed = 0;          // variants whose run did not complete
  std::int32_t snapshots_dropped = 0;  // let go of for the memory budget
  std::uint64_t peak_kept_bytes = 0;
};

// Runs `order` (positions into `variants`, whose process files are `processes`). The
// measures name the last step each measurement names; `measurements[i]` is measures[i]'s.
// Returns one result per variant (indexed like `variants`).
std::vector<VariantResult> RunSweepVariants(const std::vector<ScheduledVariant>& order,
                                            const std::vector<Variant>& variants,
                                            const std::vector<ProcessFile>& processes,
                                            const GdsDatabase& layout,
                                            const std::vector<Measurement>& measurements,
                                            const std::vector<SweepMeasure>& measures,
                                            VariantOutputs* outputs,
                                            const SweepRunSettings& settings, MessageLog& log,
                                            SweepRunStats* stats);

// The sweep's view of a measurement: its name, limits and the last step it names.
SweepMeasure SweepMeasureOf(const Measurement& measurement, std::int32_t step_count);

}  // namespace vorlen
