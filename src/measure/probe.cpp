/*
 * Reads the bottom and top of a snapshot's layers at one point, keeps those with thickness there
 * and orders them from the highest top down. The result owns its strings and numbers, so turning
 * it into text needs no snapshot.
 */
#include "measure/probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "measure/measurement_value.h"
#include "section/section.h"

namespace vorlen {
namespace {

// Adding 0.0 turns a negative zero into plain zero: -2e-7 scales to -0.2, rounds to -0 and comes
// out as 0.
double Rounded(double value) { return std::round(value * 1e6) / 1e6 + 0.0; }

}  // namespace

StructureProbe ProbeSnapshot(const StructureSnapshot& snapshot, double x, double y) {
  StructureProbe probe;
  probe.x = x;
  probe.y = y;
  probe.step_number = snapshot.step_number;
  probe.title = snapshot.title;
  for (const LayerSnapshot& layer : snapshot.layers) {
    const double bottom = InterpolateHeight(
        snapshot.grid, std::span<const float>(layer.bottom->data(), layer.bottom->size()), x, y);
    const double top = InterpolateHeight(
        snapshot.grid, std::span<const float>(layer.top->data(), layer.top->size()), x, y);
    // Written as a negation so that a NaN height also drops the layer, as zero thickness does.
    if (!(top > bottom)) continue;
    // Thickness is rounded from the raw difference, so it can differ from the rounded top minus
    // the rounded bottom in the last digit: 0.4e-6 and 1.6e-6 give 0, 2e-6 and thickness 1e-6.
    probe.layers.push_back(
        {layer.slot, layer.legend_name.empty() ? layer.material : layer.legend_name,
         Rounded(bottom), Rounded(top), Rounded(top - bottom)});
  }
  // Stable, so layers whose rounded tops are equal keep the snapshot's order.
  std::stable_sort(probe.layers.begin(), probe.layers.end(),
                   [](const ProbedLayer& a, const ProbedLayer& b) { return a.top > b.top; });
  return probe;
}

std::string ProbeText(const StructureProbe& probe) {
  std::string text = fmt::format("Step {} ({}) at x = {} um, y = {} um\n", probe.step_number,
                                 probe.title, FormatMeasureValue(probe.x),
                                 FormatMeasureValue(probe.y));
  if (probe.layers.empty()) return text + "(no layer here)\n";
  text += "layer\tbottom_um\ttop_um\tthickness_um\n";
  for (const ProbedLayer& layer : probe.layers) {
    text += fmt::format("{}\t{}\t{}\t{}\n", layer.legend_name, FormatMeasureValue(layer.bottom),
                        FormatMeasureValue(layer.top), FormatMeasureValue(layer.thickness));
  }
  return text;
}

}  // namespace vorlen
