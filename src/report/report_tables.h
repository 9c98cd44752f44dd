#pragma once
// Results as tables of the report page. A sweep adds its own ReportTable rows (one per
// variant, its values as columns) and its plots as ReportFigures the same way.

#include <span>

#include "measure/measurement_table.h"
#include "report/report_page.h"

namespace vorlen {

// "Measurements": step, title, name, kind, value, min and max (micrometres, 6 significant
// digits, empty where there is none) and the result (ok, low, high, none); rows outside
// their limits marked.
ReportTable MeasurementsTable(std::span<const MeasurementRow> rows);

}  // namespace vorlen
