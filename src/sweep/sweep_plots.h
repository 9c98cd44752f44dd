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

}  // namespace vorlen
