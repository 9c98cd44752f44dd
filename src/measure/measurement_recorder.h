#pragma once
// The measurements of one run, or of the re-runs of a watch: measures each step as the
// run completes it, logs the values and broken limits, and keeps the table. A re-run
// measures only the steps it ran again, plus, on the kept steps before them, the
// measurements whose text changed (Replace says which).

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/message_log.h"
#include "engine/structure_snapshot.h"
#include "measure/measurement.h"
#include "measure/measurement_table.h"

namespace vorlen {

class MeasurementRecorder {
 public:
  // `step_count` is the process's number of steps (the substrate included); `log` gets the
  // lines of every value measured and must outlive the recorder.
  MeasurementRecorder(std::vector<Measurement> measurements, std::int32_t step_count,
                      MessageLog& log);

  // A step completed: every measurement that wants it is measured and logged, and its rows
  // replace those an earlier run of the step left.
  void StepDone(const StructureSnapshot& snapshot);

  // The measurements (and step count) of the next re-run. Rows of measurements that are
  // gone or whose text changed are dropped, as are rows of steps the process no longer
  // has or wants; the changed and new ones are pending until the next call.
  void Replace(std::vector<Measurement> measurements, std::int32_t step_count);
  // A re-run goes on from step `step`: the rows of that step and later ones are dropped
  // until the run measures them again (a stopped or failed re-run leaves none stale).
  void ForgetFrom(std::int32_t step);
  // Whether a pending (changed or new) measurement wants step `step`: the caller then
  // hands that kept step to MeasureChanged.
  bool ChangedWants(std::int32_t step) const;
  // A kept step the re-run does not run again: only the pending measurements are measured.
  void MeasureChanged(const StructureSnapshot& snapshot);

  const std::vector<Measurement>& measurements() const { return measurements_; }
  std::int32_t step_count() const { return step_count_; }
  // The table, by step and then in the file's order.
  std::vector<MeasurementRow> Rows() const;
  // A row of the table is outside its limits.
  bool Broken() const;

 private:
  void Measure(const Measurement& measurement, std::size_t index,
               const StructureSnapshot& snapshot);

  struct Kept {
    std::size_t index = 0;  // in measurements_
    MeasurementRow row;
  };
  std::vector<Measurement> measurements_;
  std::vector<bool> pending_;  // per measurement: changed or new since the last Replace
  std::int32_t step_count_ = 0;
  MessageLog* log_;
  std::vector<Kept> rows_;
  std::unordered_map<std::uint64_t, std::size_t> row_of_;  // Key(index, step) -> rows_

  static std::uint64_t Key(std::size_t index, std::int32_t step) {
    return (static_cast<std::uint64_t>(index) << 32) | static_cast<std::uint32_t>(step);
  }
  void IndexRows();
};

}  // namespace vorlen
