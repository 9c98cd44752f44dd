/*
 * Turns measurement rows into a table of text cells for the report page, in the order given.
 */
#include "report/report_tables.h"

#include <fmt/format.h>

namespace vorlen {

ReportTable MeasurementsTable(std::span<const MeasurementRow> rows) {
  ReportTable table;
  table.caption = "Measurements";
  table.columns = {"Step", "Title", "Name", "Kind", "Value (um)", "Min (um)", "Max (um)", "Result"};
  // A missing value or limit becomes an empty cell, which keeps it apart from a real 0.
  auto number = [](const std::optional<double>& value) {
    return value ? FormatMeasureValue(*value) : std::string();
  };
  for (const MeasurementRow& row : rows) {
    table.rows.push_back({fmt::format("{}", row.step), row.title, row.name,
                          std::string(MeasureKindName(row.kind)), number(row.value),
                          number(row.min), number(row.max),
                          std::string(MeasureResultName(row.result))});
    // Pushed once per row, so that marked[r] belongs to rows[r].
    table.marked.push_back(row.Broken());
  }
  return table;
}

}  // namespace vorlen
