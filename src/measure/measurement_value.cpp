#include "measure/measurement_value.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "section/cut_line.h"
#include "section/section.h"

namespace vorlen {
namespace {

bool Chosen(const LayerChoice& choice, const LayerSnapshot& layer) {
  return choice.Holds(layer.legend_name);
}

std::span<const float> Heights(const HeightArray& array) { return {array->data(), array->size()}; }

// Bottom and top of a layer at a layout point, as the section samples them.
std::pair<double, double> HeightsAt(const StructureSnapshot& snapshot, const LayerSnapshot& layer,
                                    double x, double y) {
  return {InterpolateHeight(snapshot.grid, Heights(layer.bottom), x, y),
          InterpolateHeight(snapshot.grid, Heights(layer.top), x, y)};
}

double ThicknessAt(const StructureSnapshot& snapshot, const LayerChoice& choice, double x,
                   double y) {
  double sum = 0.0;
  for (const LayerSnapshot& layer : snapshot.layers) {
    if (!Chosen(choice, layer)) continue;
    const auto [bottom, top] = HeightsAt(snapshot, layer, x, y);
    if (top > bottom) sum += top - bottom;
  }
  return sum;
}

std::optional<double> HeightAt(const StructureSnapshot& snapshot, const LayerChoice& choice,
                               double x, double y) {
  std::optional<double> highest;
  for (const LayerSnapshot& layer : snapshot.layers) {
    if (!Chosen(choice, layer)) continue;
    const auto [bottom, top] = HeightsAt(snapshot, layer, x, y);
    if (top > bottom && (!highest || top > *highest)) highest = top;
  }
  return highest;
}

// The section of the chosen layers only: the same samples a drawn section of the line
// has, without interpolating the layers the measurement never looks at.
Section SectionOf(const StructureSnapshot& snapshot, const Measurement& m,
                  std::initializer_list<const LayerChoice*> choices) {
  StructureSnapshot chosen;
  chosen.grid = snapshot.grid;
  chosen.step_number = snapshot.step_number;
  for (const LayerSnapshot& layer : snapshot.layers) {
    for (const LayerChoice* choice : choices) {
      if (Chosen(*choice, layer)) {
        chosen.layers.push_back(layer);
        break;
      }
    }
  }
  return SampleSection(chosen, CutLine{m.x0, m.y0, m.x1, m.y1});
}

// The part [lo, hi] of [0, 1] where a linear function from g0 to g1 is >= 0 (strictly > 0
// when `strict`, which only matters when it is 0 at both ends). Empty: lo > hi.
std::pair<double, double> NonNegativePart(double g0, double g1, bool strict) {
  const bool in0 = strict ? g0 > 0.0 : g0 >= 0.0;
  const bool in1 = strict ? g1 > 0.0 : g1 >= 0.0;
  if (in0 && in1) return {0.0, 1.0};
  if (!in0 && !in1) return {1.0, 0.0};
  const double t = g0 / (g0 - g1);  // g0 and g1 differ here
  return in0 ? std::pair{0.0, t} : std::pair{t, 1.0};
}

// Length along the line where a chosen layer spans height z: on each interval between
// samples the layer's bottom and top are linear (as drawn), so the part where
// bottom <= z <= top and the layer is present is one interval per layer; the union over
// the layers counts once.
double WidthAt(const Section& section, double z) {
  double width = 0.0;
  std::vector<std::pair<double, double>> parts;
  for (std::size_t k = 0; k + 1 < section.SampleCount(); ++k) {
    parts.clear();
    for (const SectionLayer& layer : section.layers) {
      const auto a = NonNegativePart(z - layer.bottom[k], z - layer.bottom[k + 1], false);
      const auto b = NonNegativePart(layer.top[k] - z, layer.top[k + 1] - z, false);
      const auto c = NonNegativePart(layer.top[k] - layer.bottom[k],
                                     layer.top[k + 1] - layer.bottom[k + 1], true);
      const double lo = std::max({a.first, b.first, c.first});
      const double hi = std::min({a.second, b.second, c.second});
      if (hi > lo) parts.emplace_back(lo, hi);
    }
    if (parts.empty()) continue;
    std::sort(parts.begin(), parts.end());
    double covered = 0.0;
    double lo = parts[0].first;
    double hi = parts[0].second;
    for (const auto& [a, b] : parts) {
      if (a > hi) {
        covered += hi - lo;
        lo = a;
      }
      hi = std::max(hi, b);
    }
    covered += hi - lo;
    width += covered * (section.distance[k + 1] - section.distance[k]);
  }
  return width;
}

// The smallest bottom(upper) - top(lower) over the samples where both are present.
std::optional<double> GapAt(const Section& section, const LayerChoice& lower,
                            const LayerChoice& upper) {
  std::optional<double> smallest;
  constexpr double kNone = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < section.SampleCount(); ++k) {
    double lower_top = -kNone;
    double upper_bottom = kNone;
    for (const SectionLayer& layer : section.layers) {
      if (!(layer.top[k] > layer.bottom[k])) continue;
      if (lower.Holds(layer.legend_name)) lower_top = std::max(lower_top, layer.top[k]);
      if (upper.Holds(layer.legend_name)) upper_bottom = std::min(upper_bottom, layer.bottom[k]);
    }
    if (lower_top == -kNone || upper_bottom == kNone) continue;
    const double gap = upper_bottom - lower_top;
    if (!smallest || gap < *smallest) smallest = gap;
  }
  return smallest;
}

std::optional<double> Evaluate(const Measurement& m, const StructureSnapshot& snapshot) {
  switch (m.kind) {
    case MeasureKind::kThickness:
      return ThicknessAt(snapshot, m.layer, m.x0, m.y0);
    case MeasureKind::kHeight:
      return HeightAt(snapshot, m.layer, m.x0, m.y0);
    case MeasureKind::kStep: {
      const auto from = HeightAt(snapshot, m.layer, m.x0, m.y0);
      const auto to = HeightAt(snapshot, m.layer, m.x1, m.y1);
      if (!from || !to) return std::nullopt;
      return *to - *from;
    }
    case MeasureKind::kWidth:
      return WidthAt(SectionOf(snapshot, m, {&m.layer}), m.z);
    case MeasureKind::kGap:
      return GapAt(SectionOf(snapshot, m, {&m.lower, &m.upper}), m.lower, m.upper);
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> MeasureSnapshot(const Measurement& m, const StructureSnapshot& snapshot) {
  std::optional<double> value = Evaluate(m, snapshot);
  // Heights are single precision, a few tenths of a picometre apart at a few micrometres:
  // a value is rounded to the picometre, so that the 0.1 um between 2.5 and 2.6 reads 0.1
  // and not 0.0999999, and no difference of rounding reads 1e-07.
  if (value) value = std::round(*value * 1e6) / 1e6 + 0.0;
  return value;
}

std::string_view MeasureResultName(MeasureResult result) {
  switch (result) {
    case MeasureResult::kOk:
      return "ok";
    case MeasureResult::kLow:
      return "low";
    case MeasureResult::kHigh:
      return "high";
    case MeasureResult::kNone:
      return "none";
  }
  return "none";
}

MeasureResult JudgeValue(const Measurement& m, const std::optional<double>& value) {
  if (!value) return MeasureResult::kNone;
  if (m.min && *value < *m.min) return MeasureResult::kLow;
  if (m.max && *value > *m.max) return MeasureResult::kHigh;
  return MeasureResult::kOk;
}

std::string FormatMeasureValue(double value) {
  std::string text = fmt::format("{:.6g}", value);
  if (text == "-0") text = "0";
  return text;
}

}  // namespace vorlen
