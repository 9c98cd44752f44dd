#include "section/layer_regions.h"

#include <algorithm>
#include <cmath>

namespace vorlen {
namespace {

struct Thickness {
  double bottom = 0.0;
  double top = 0.0;
  double Value() const { return top - bottom; }
};

Thickness FieldAt(const Section& section, const SectionLayer& layer, double distance) {
  double x = 0.0;
  double y = 0.0;
  PointAt(section, distance, x, y);
  return {InterpolateHeight(section.grid, *layer.bottom_heights, x, y),
          InterpolateHeight(section.grid, *layer.top_heights, x, y)};
}

// Distances along the cut, strictly between `from` and `to`, where it crosses a node
// column or row, ordered from `from` towards `to`.
std::vector<double> GridCrossings(const Section& section, double from, double to) {
  std::vector<double> crossings;
  const Grid& grid = section.grid;
  const CutLine& line = section.line;
  const double lo = std::min(from, to);
  const double hi = std::max(from, to);
  auto add_axis = [&](double start, double delta, double origin) {
    if (delta == 0.0 || section.length <= 0.0) return;
    // Position along the axis is start + delta * d / length.
    const double a = start + delta * lo / section.length;
    const double b = start + delta * hi / section.length;
    const double first = std::floor((std::min(a, b) - origin) / grid.spacing);
    const double last = std::ceil((std::max(a, b) - origin) / grid.spacing);
    for (double n = first; n <= last; n += 1.0) {
      const double d = (origin + n * grid.spacing - start) * section.length / delta;
      if (d > lo && d < hi) crossings.push_back(d);
    }
  };
  add_axis(line.x0, line.x1 - line.x0, grid.grid_x0);
  add_axis(line.y0, line.y1 - line.y0, grid.grid_y0);
  std::sort(crossings.begin(), crossings.end());
  if (from > to) std::reverse(crossings.begin(), crossings.end());
  return crossings;
}

// Where the layer ends between sample a (thickness > 0) and sample b (thickness <= 0).
// Inside one grid cell the interpolated thickness of non-negative node thicknesses is
// either positive everywhere or zero everywhere, so the layer ends where the cut enters
// the first cell without it: at a node column or row crossed between the samples. When
// that does not hold (hand-built sections, a node whose top lies below its bottom) the
// thicknesses at the two samples are interpolated linearly.
SectionPoint LayerEnd(const Section& section, const SectionLayer& layer, std::size_t a,
                      std::size_t b) {
  const double da = section.distance[a];
  const double db = section.distance[b];
  if (layer.bottom_heights && layer.top_heights && section.grid.spacing > 0.0f) {
    for (const double d : GridCrossings(section, da, db)) {
      const Thickness t = FieldAt(section, layer, d);
      if (!(t.Value() > 0.0)) return {d, t.bottom};
    }
    const double tb = layer.top[b] - layer.bottom[b];
    if (tb == 0.0) return {db, layer.bottom[b]};
  }
  const double ta = layer.top[a] - layer.bottom[a];
  const double tb = layer.top[b] - layer.bottom[b];
  const double f = ta / (ta - tb);
  return {da + (db - da) * f, layer.bottom[a] + (layer.bottom[b] - layer.bottom[a]) * f};
}

}  // namespace

std::vector<LayerRegion> LayerRegions(const Section& section, std::size_t index) {
  std::vector<LayerRegion> regions;
  const SectionLayer& layer = section.layers[index];
  const std::size_t count = section.SampleCount();
  auto thickness = [&](std::size_t k) { return layer.top[k] - layer.bottom[k]; };

  std::size_t k = 0;
  while (k < count) {
    if (!(thickness(k) > 0.0)) {
      ++k;
      continue;
    }
    const std::size_t first = k;
    while (k + 1 < count && thickness(k + 1) > 0.0) ++k;
    const std::size_t last = k;

    LayerRegion region;
    std::vector<SectionPoint>& out = region.outline;
    out.reserve(2 * (last - first + 1) + 2);
    if (first > 0) {
      const SectionPoint start = LayerEnd(section, layer, first, first - 1);
      out.push_back(start);
      region.start = start.distance;
    } else {
      region.start = section.distance[first];
    }
    for (std::size_t s = first; s <= last; ++s) out.push_back({section.distance[s], layer.top[s]});
    if (last + 1 < count) {
      const SectionPoint end = LayerEnd(section, layer, last, last + 1);
      out.push_back(end);
      region.end = end.distance;
    } else {
      region.end = section.distance[last];
    }
    for (std::size_t s = last + 1; s-- > first;) {
      out.push_back({section.distance[s], layer.bottom[s]});
    }
    regions.push_back(std::move(region));
    k = last + 1;
  }
  return regions;
}

std::vector<std::vector<LayerRegion>> AllLayerRegions(const Section& section) {
  std::vector<std::vector<LayerRegion>> all;
  all.reserve(section.layers.size());
  for (std::size_t i = 0; i < section.layers.size(); ++i) all.push_back(LayerRegions(section, i));
  return all;
}

}  // namespace vorlen
