/*
 * Makes a result row from a measurement and a snapshot, and renders rows as log lines, CSV or
 * JSON. MeasureRow copies the name, kind and limits next to the value, so the rendering functions
 * need neither the measurement nor the snapshot. Numbers pass through FormatMeasureValue in all
 * three outputs and so read the same in each.
 */
#include "measure/measurement_table.h"

#include <fmt/format.h>

#include <iterator>

#include "base/json_string.h"
#include "section/section_csv.h"

namespace vorlen {
namespace {

// `missing` is what the format writes for no value: nothing in CSV, the bare word null in JSON.
std::string OptionalNumber(const std::optional<double>& value, const char* missing) {
  return value ? FormatMeasureValue(*value) : std::string(missing);
}


}  // namespace

MeasurementRow MeasureRow(const Measurement& measurement, const StructureSnapshot& snapshot) {
  MeasurementRow row;
  row.step = snapshot.step_number;
  row.title = snapshot.title;
  row.name = measurement.name;
  row.kind = measurement.kind;
  row.value = MeasureSnapshot(measurement, snapshot);
  row.min = measurement.min;
  row.max = measurement.max;
  // Judged on the value as MeasureSnapshot rounded it: a raw 0.0999999 becomes 0.1 and meets a
  // minimum of 0.1.
  row.result = JudgeValue(measurement, row.value);
  return row;
}

// Only computes: nothing is logged or kept, and a step no measurement wants gives an empty vector.
std::vector<MeasurementRow> MeasureStep(std::span<const Measurement> measurements,
                                        const StructureSnapshot& snapshot,
                                        std::int32_t step_count) {
  std::vector<MeasurementRow> rows;
  for (const Measurement& m : measurements) {
    if (m.steps.Wants(snapshot.step_number, step_count)) rows.push_back(MeasureRow(m, snapshot));
  }
  return rows;
}

void LogMeasurementRow(const MeasurementRow& row, MessageLog& log) {
  // Without a value there is nothing to hold against the limits, so a single line is logged and no
  // error.
  if (!row.value) {
    log.AddLine(fmt::format("Measured {} after step {}: none", row.name, row.step));
    return;
  }
  const std::string value = FormatMeasureValue(*row.value);
  log.AddLine(fmt::format("Measured {} after step {}: {} um", row.name, row.step, value));
  if (row.result == MeasureResult::kLow) {
    // Reading *row.min relies on JudgeValue, which gives kLow only when a minimum is set; kHigh
    // and the maximum go together likewise. A row filled in by other means must keep to this.
    log.AddLine(fmt::format("ERROR: {} after step {} is {} um, below the minimum of {} um",
                            row.name, row.step, value, FormatMeasureValue(*row.min)));
  } else if (row.result == MeasureResult::kHigh) {
    log.AddLine(fmt::format("ERROR: {} after step {} is {} um, above the maximum of {} um",
                            row.name, row.step, value, FormatMeasureValue(*row.max)));
  }
}

std::string MeasurementsCsv(std::span<const MeasurementRow> rows) {
  std::string out = "step,title,name,kind,value_um,min_um,max_um,result\n";
  for (const MeasurementRow& row : rows) {
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{}\n", row.step,
                   CsvField(row.title), CsvField(row.name), MeasureKindName(row.kind),
                   OptionalNumber(row.value, ""), OptionalNumber(row.min, ""),
                   OptionalNumber(row.max, ""), MeasureResultName(row.result));
  }
  return out;
}

std::string MeasurementsJson(std::span<const MeasurementRow> rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MeasurementRow& row = rows[i];
    // Doubled braces are fmt's way to write a single one. The comma goes before each object but
    // the first, so none trails the last.
    fmt::format_to(std::back_inserter(out),
                   "{}\n  {{\"step\": {}, \"title\": {}, \"name\": {}, \"kind\": \"{}\", "
                   "\"value_um\": {}, \"min_um\": {}, \"max_um\": {}, \"result\": \"{}\"}}",
                   i == 0 ? "" : ",", row.step, JsonString(row.title), JsonString(row.name),
                   MeasureKindName(row.kind), OptionalNumber(row.value, "null"),
                   OptionalNumber(row.min, "null"), OptionalNumber(row.max, "null"),
                   MeasureResultName(row.result));
  }
  // Without rows the text is "[]" and a line break; otherwise the closing bracket gets its own
  // line.
  out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

}  // namespace vorlen
