#pragma once
// The results of measurements on the steps of a run: one row per measurement and step,
// their log lines, and the measurements.csv / measurements.json texts. Sweeps and reports
// build their own tables from the same rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "engine/structure_snapshot.h"
#include "measure/measurement.h"
#include "measure/measurement_value.h"

namespace vorlen {

struct MeasurementRow {
  std::int32_t step = 0;  // the substrate is step 1
  std::string title;      // the step's title
  std::string name;
  MeasureKind kind = MeasureKind::kThickness;
  std::optional<double> value;  // micrometres; none: no value on this structure
  std::optional<double> min;
  std::optional<double> max;
  MeasureResult result = MeasureResult::kNone;

  bool Broken() const { return result == MeasureResult::kLow || result == MeasureResult::kHigh; }
};

// One measurement on a snapshot (its step number and title go into the row).
MeasurementRow MeasureRow(const Measurement& measurement, const StructureSnapshot& snapshot);

// The rows of every measurement that wants the snapshot's step, in the file's order, for a
// process of `step_count` steps.
std::vector<MeasurementRow> MeasureStep(std::span<const Measurement> measurements,
                                        const StructureSnapshot& snapshot,
                                        std::int32_t step_count);

// "Measured {name} after step {k}: {value} um" ("...: none" without a value), and for a
// broken limit "ERROR: {name} after step {k} is {value} um, below the minimum of {min} um"
// (or "above the maximum of {max} um").
void LogMeasurementRow(const MeasurementRow& row, MessageLog& log);

// The table with the header step,title,name,kind,value_um,min_um,max_um,result, one line
// per row; a missing value or limit is an empty field, numbers have 6 significant digits.
std::string MeasurementsCsv(std::span<const MeasurementRow> rows);

// The same rows as a JSON array of objects with the CSV's field names (null for a missing
// value or limit).
std::string MeasurementsJson(std::span<const MeasurementRow> rows);

}  // namespace vorlen
