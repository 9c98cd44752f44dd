#pragma once
// The value of a measurement on one structure snapshot, read through the sections'
// bilinear interpolation, so that a value and a drawn section of the same line agree.
// A layer is present at a point where its interpolated top lies above its bottom.

#include <optional>
#include <string>

#include "engine/structure_snapshot.h"
#include "measure/measurement.h"

namespace vorlen {

// Micrometres; nothing when the measurement has no value on this structure: a gap whose
// layers are never both present on the line, a height whose layer is absent at the point.
// A thickness or width of an absent layer is 0, a value. Values are rounded to 1e-6 um,
// below the resolution of the single-precision heights they come from.
std::optional<double> MeasureSnapshot(const Measurement& measurement,
                                      const StructureSnapshot& snapshot);

enum class MeasureResult { kOk, kLow, kHigh, kNone };

// "ok", "low", "high", "none".
std::string_view MeasureResultName(MeasureResult result);

// The value against the measurement's limits: low below -min, high above -max, none
// without a value.
MeasureResult JudgeValue(const Measurement& measurement, const std::optional<double>& value);

// A value with 6 significant digits (printf's %.6g, never "-0"), as the CSV, the log and
// the window show it.
std::string FormatMeasureValue(double value);

}  // namespace vorlen
