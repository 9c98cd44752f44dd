/*
 * Samples a snapshot's layer heights along a cut line and reads them back at arbitrary distances.
 * A layout point is first turned into a grid cell with two fractions, and those weights are then
 * applied to height arrays. SampleSection fills the parallel sample arrays once; ProbeSection
 * interpolates between the stored samples and does not go back to the grid, while
 * InterpolateHeight works on a height array directly.
 */
#include "section/section.h"

#include <algorithm>
#include <cmath>

namespace vorlen {
namespace {

// Cell and fractions of a layout point: the node to the lower left and the weights of the
// nodes to the right and above.
struct CellWeights {
  std::size_t i00 = 0;
  std::size_t step_x = 0;  // index step to the node on the right (0 on a one-column grid)
  std::size_t step_y = 0;  // index step to the node above (0 on a one-row grid)
  double fx = 0.0;
  double fy = 0.0;
};

// Positions are in node units. With 5 nodes, 2.25 gives node 2 and fraction 0.25, while 4.0 gives
// node 3 and fraction 1, so the neighbour at node + 1 always exists. Positions outside the grid
// take the height of its edge.
void CellAxis(double position, std::int32_t count, std::int32_t& node, double& fraction) {
  if (count < 2) {
    node = 0;
    fraction = 0.0;
    return;
  }
  const double clamped = std::clamp(position, 0.0, static_cast<double>(count - 1));
  node = std::min(static_cast<std::int32_t>(clamped), count - 2);
  fraction = clamped - node;
}

CellWeights WeightsAt(const Grid& grid, double x, double y) {
  const double u = (x - grid.grid_x0) / grid.spacing;
  const double v = (y - grid.grid_y0) / grid.spacing;
  std::int32_t n = 0;
  std::int32_t m = 0;
  CellWeights w;
  CellAxis(u, grid.grid_n, n, w.fx);
  CellAxis(v, grid.grid_m, m, w.fy);
  w.i00 = grid.Index(n, m);
  w.step_x = grid.grid_n > 1 ? 1 : 0;
  // Nodes are stored row by row, so the node above lies grid_n entries further on.
  w.step_y = grid.grid_m > 1 ? static_cast<std::size_t>(grid.grid_n) : 0;
  return w;
}

// Blends along x on the lower and upper node rows, then along y between the two results. Heights 1
// and 3 below, 5 and 7 above, with fx = 0.5 and fy = 0.25, give 2 and 6, then 3. A zero step reads
// the same node twice, which leaves its height unchanged.
double Bilinear(const CellWeights& w, const float* h) {
  const double h00 = h[w.i00];
  const double h10 = h[w.i00 + w.step_x];
  const double h01 = h[w.i00 + w.step_y];
  const double h11 = h[w.i00 + w.step_x + w.step_y];
  const double lower = h00 + (h10 - h00) * w.fx;
  const double upper = h01 + (h11 - h01) * w.fx;
  return lower + (upper - lower) * w.fy;
}

}  // namespace

double InterpolateHeight(const Grid& grid, std::span<const float> heights, double x, double y) {
  return Bilinear(WeightsAt(grid, x, y), heights.data());
}

Section SampleSection(const StructureSnapshot& snapshot, const CutLine& line) {
  const Grid& grid = snapshot.grid;
  Section section;
  section.grid = grid;
  section.line = line;
  section.length = line.Length();
  section.step_number = snapshot.step_number;
  section.title = snapshot.title;

  // The fewest equal intervals no longer than the spacing; ceil of an exact multiple
  // stays that multiple.
  const double spacing = grid.spacing > 0.0f ? grid.spacing : 1.0;
  // A length of 2.5 at spacing 1 gives 3 intervals and 4 samples. The minimum of 1 keeps the
  // division by intervals below valid for a line without length.
  const auto intervals =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(section.length / spacing)));
  const std::size_t count = intervals + 1;
  section.distance.resize(count);
  section.x.resize(count);
  section.y.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const double t = static_cast<double>(k) / static_cast<double>(intervals);
    section.distance[k] = section.length * t;
    section.x[k] = line.x0 + (line.x1 - line.x0) * t;
    section.y[k] = line.y0 + (line.y1 - line.y0) * t;
  }
  // Start plus difference can round to slightly beside the end point, so the last sample is set to
  // the exact end values.
  section.distance.back() = section.length;
  section.x.back() = line.x1;
  section.y.back() = line.y1;

  // The weights depend only on the sample position, so they are computed once and reused for both
  // height arrays of every layer.
  std::vector<CellWeights> weights(count);
  for (std::size_t k = 0; k < count; ++k) weights[k] = WeightsAt(grid, section.x[k], section.y[k]);

  section.layers.reserve(snapshot.layers.size());
  for (const LayerSnapshot& source : snapshot.layers) {
    SectionLayer layer;
    layer.slot = source.slot;
    layer.material = source.material;
    layer.legend_name = source.legend_name;
    layer.is_resist = source.is_resist;
    std::copy(std::begin(source.color), std::end(source.color), layer.color);
    layer.alpha = source.alpha;
    layer.bottom_heights = source.bottom;
    layer.top_heights = source.top;
    layer.bottom.resize(count);
    layer.top.resize(count);
    // Both arrays must be set and hold a height for each grid node, as they are read without a
    // check.
    const float* bottom = source.bottom->data();
    const float* top = source.top->data();
    for (std::size_t k = 0; k < count; ++k) {
      layer.bottom[k] = Bilinear(weights[k], bottom);
      layer.top[k] = Bilinear(weights[k], top);
    }
    section.layers.push_back(std::move(layer));
  }
  return section;
}

// The distance is not clamped, so values beyond the length continue along the same straight line.
// A section without length yields its start point.
void PointAt(const Section& section, double distance, double& x, double& y) {
  const double t = section.length > 0.0 ? distance / section.length : 0.0;
  x = section.line.x0 + (section.line.x1 - section.line.x0) * t;
  y = section.line.y0 + (section.line.y1 - section.line.y0) * t;
}

SectionProbe ProbeSection(const Section& section, double distance) {
  SectionProbe probe;
  const std::size_t count = section.SampleCount();
  if (count == 0) return probe;
  probe.distance = std::clamp(distance, 0.0, section.length);
  // The interval holding the distance and the fraction within it.
  const auto it =
      std::upper_bound(section.distance.begin(), section.distance.end(), probe.distance);
  // The search finds the first sample beyond the distance, so the one before it starts the
  // interval. For samples at 0, 1 and 2, distance 1 gives k = 1; distance 2 finds none and gives k
  // = 2, which the next step lowers to 1, with f = 1.
  std::size_t k = it == section.distance.begin()
                      ? 0
                      : static_cast<std::size_t>(it - section.distance.begin()) - 1;
  k = std::min(k, count > 1 ? count - 2 : 0);
  // With a single sample both indices are 0 and the span is zero, so f stays 0 and the sample
  // itself is returned.
  const std::size_t k1 = std::min(k + 1, count - 1);
  const double span = section.distance[k1] - section.distance[k];
  const double f = span > 0.0 ? (probe.distance - section.distance[k]) / span : 0.0;
  auto lerp = [&](const std::vector<double>& v) { return v[k] + (v[k1] - v[k]) * f; };
  probe.x = lerp(section.x);
  probe.y = lerp(section.y);
  for (const SectionLayer& layer : section.layers) {
    probe.bottom.push_back(lerp(layer.bottom));
    probe.top.push_back(lerp(layer.top));
  }
  return probe;
}

}  // namespace vorlen
