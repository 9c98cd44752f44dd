#pragma once
// The plots of a sweep, drawn with Cairo into DIR/plots/: for each measurement one SVG and
// one PNG of its value against the first varied argument, one line per value of the second
// (per combination of the others when more are varied; points only for a random design),
// its limits drawn as dashed lines; and when exactly two arguments are varied a heat map of
// the value over both, cells that break a limit outlined in red, the limits on its scale.

#include <filesystem>
#include <string>
#include <vector>

#include "sweep/sweep_design.h"
#include "sweep/sweep_results.h"

namespace vorlen {

struct SweepPlotData {
  std::vector<VaryOption> vary;
  std::vector<Variant> variants;
  std::vector<SweepMeasure> measures;
  std::vector<VariantResult> results;  // results[i] belongs to variants[i]
  bool random = false;
};

// The files' names without extension: "{measure}" and "{measure} heat".
std::string PlotName(const SweepMeasure& measure);
std::string HeatMapName(const SweepMeasure& measure);

// Writes every plot into `folder` (made when missing). Returns the files that could not be
// written, as "{path}: {reason}"; none were left half written.
std::vector<std::string> WriteSweepPlots(const std::filesystem::path& folder,
                                         const SweepPlotData& data);

// The line plot's legend: how many series get a row from `top` down to `bottom` (18 px
// each), where "... N more" goes when some do not, and the row of the limit line below.
struct LegendRows {
  std::size_t shown = 0;
  double more_y = 0.0;
  double limit_y = 0.0;
};
LegendRows LayOutLegend(std::size_t series, double top, double bottom);

}  // namespace vorlen
