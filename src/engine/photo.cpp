// Photolithography: a resist coating kept where the mask says so, with outlines rounded
// by the resolution and side walls sloped by the taper.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "base/debug_trace.h"
#include "base/large_blocks.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "engine/nearest_node.h"
#include "engine/surface_steps.h"

namespace vorlen {

namespace {

// floor(v) as a node index clamped to [lo, hi] (the caller has dropped NaN boxes).
std::int32_t FloorIndex(double v, std::int32_t lo, std::int32_t hi) {
  if (!(v >= static_cast<double>(lo))) return lo;  // also NaN
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<std::int32_t>(std::floor(v));
}

struct PolygonRange {
  const MaskPolygon* polygon;
  std::int32_t n_lo, n_hi, m_lo, m_hi;
};

// Number of row bands for loops whose rows are independent but cheap to set up.
std::int32_t BandCount(std::int32_t rows) { return std::max(1, std::min(rows, 4 * ThreadCount())); }

// sum[n] += (row[n - dn - 1] set) - (row[n + dn] set) for n in [first, last): the nodes
// entering and leaving the disc on one row of edge offsets, vectorised.
void AddEdgeChange(std::int32_t* __restrict sum, const std::uint8_t* __restrict row,
                   std::int32_t dn, std::int32_t first, std::int32_t last) {
#pragma omp simd
  for (std::int32_t n = first; n < last; ++n) {
    sum[n] += static_cast<std::int32_t>(row[n - dn - 1] != 0) -
              static_cast<std::int32_t>(row[n + dn] != 0);
  }
}

}  // namespace

bool PointInPolygon(const MaskPolygon& polygon, double px, double py) {
  const auto& p = polygon.points;
  const std::size_t k = p.size();
  if (k == 0) return false;
  bool inside = false;
  for (std::size_t i = 0, j = k - 1; i < k; j = i++) {
    if ((p[i].y > py) != (p[j].y > py)) {
      const double x_cross = (p[j].x - p[i].x) * (py - p[i].y) / (p[j].y - p[i].y) + p[i].x;
      if (x_cross > px) inside = !inside;
    }
  }
  return inside;
}

void RasterizeMask(const LayerStack& stack, std::vector<std::uint8_t>& raw_mask,
                   std::uint32_t mask_layer, bool dark) {
  const std::int32_t grid_n = stack.grid.grid_n;
  const std::int32_t grid_m = stack.grid.grid_m;
  const std::uint8_t background = dark ? 0 : 1;
  const std::uint8_t paint = dark ? 1 : 0;
  raw_mask.assign(static_cast<std::size_t>(grid_n) * grid_m, background);
  if (grid_n <= 0 || grid_m <= 0) return;

  const double spacing = stack.grid.spacing;
  std::vector<PolygonRange> ranges;
  for (const MaskPolygon& polygon : stack.mask_polygons) {
    if (polygon.layer != mask_layer || polygon.points.empty()) continue;
    PolygonRange r{&polygon, 0, 0, 0, 0};
    // Clamp in double before converting: boxes far outside the grid must not overflow.
    const double n_lo = std::floor(polygon.min_x / spacing);
    const double n_hi = std::floor(polygon.max_x / spacing);
    const double m_lo = std::floor(polygon.min_y / spacing);
    const double m_hi = std::floor(polygon.max_y / spacing);
    if (!(n_hi >= 0.0 && m_hi >= 0.0 && n_lo <= grid_n - 1.0 && m_lo <= grid_m - 1.0)) continue;
    r.n_lo = FloorIndex(n_lo, 0, grid_n - 1);
    r.n_hi = FloorIndex(n_hi, 0, grid_n - 1);
    r.m_lo = FloorIndex(m_lo, 0, grid_m - 1);
    r.m_hi = FloorIndex(m_hi, 0, grid_m - 1);
    if (r.n_lo > r.n_hi || r.m_lo > r.m_hi) continue;
    ranges.push_back(r);
  }

  // Every polygon paints the same value, so the painting order cannot change the result
  // and rows can be painted independently. Per row, the crossing abscissae of the edges
  // depend only on the row, so they are computed once (exactly as PointInPolygon does)
  // and the nodes of the row are classified against the sorted list.
  const std::int32_t bands = BandCount(grid_m);
  const float fspacing = stack.grid.spacing;
  ParallelForBlocks(grid_m, bands, [&](std::int64_t begin, std::int64_t end) {
    const auto row_begin = static_cast<std::int32_t>(begin);
    const auto row_end = static_cast<std::int32_t>(end);
    std::vector<double> crossings;
    for (const PolygonRange& r : ranges) {
      const auto& p = r.polygon->points;
      const std::size_t k = p.size();
      const std::int32_t m_lo = std::max(r.m_lo, row_begin);
      const std::int32_t m_hi = std::min(r.m_hi, row_end - 1);
      for (std::int32_t m = m_lo; m <= m_hi; ++m) {
        const double py = static_cast<float>(m) * fspacing;
        crossings.clear();
        for (std::size_t i = 0, j = k - 1; i < k; j = i++) {
          if ((p[i].y > py) != (p[j].y > py)) {
            const double x_cross = (p[j].x - p[i].x) * (py - p[i].y) / (p[j].y - p[i].y) + p[i].x;
            if (!std::isnan(x_cross)) crossings.push_back(x_cross);  // NaN never flips
          }
        }
        if (crossings.empty()) continue;
        std::sort(crossings.begin(), crossings.end());
        std::uint8_t* row = raw_mask.data() + stack.grid.Index(0, m);
        std::size_t at_or_left = 0;  // crossings with x_cross <= px
        for (std::int32_t n = r.n_lo; n <= r.n_hi; ++n) {
          const double px = static_cast<float>(n) * fspacing;
          while (at_or_left < crossings.size() && !(crossings[at_or_left] > px)) ++at_or_left;
          if (((crossings.size() - at_or_left) & 1u) != 0) row[n] = paint;
        }
      }
    }
  });
}

void MajorityFilter(const LayerStack& stack, std::vector<std::uint8_t>& kept,
                    const std::vector<std::uint8_t>& raw, float radius) {
  const std::int32_t grid_n = stack.grid.grid_n;
  const std::int32_t grid_m = stack.grid.grid_m;
  kept.assign(static_cast<std::size_t>(grid_n) * grid_m, 0);
  const std::vector<NodeOffset> disc = DiscOffsets(stack, radius);
  const std::vector<NodeOffset> edge = EdgeOffsets(stack, radius);
  // Columns where both ends of every edge offset lie inside the grid: there the node
  // count cannot change, and the change of the set count is a sum over the edge offsets
  // that is formed for the whole row at once (integers, so the order does not matter).
  std::int32_t reach = 0;
  for (const NodeOffset& o : edge) reach = std::max({reach, std::abs(o.dn), std::abs(o.dn + 1)});
  const std::int32_t inner_begin = std::max(1, reach + 1);
  const std::int32_t inner_end = grid_n - reach - 1;
  ParallelFor(0, grid_m, [&](std::int64_t mi) {
    const auto m = static_cast<std::int32_t>(mi);
    std::int32_t nodes = 0;
    std::int32_t set = 0;
    auto visit = [&](std::int32_t n, std::int32_t mm, std::int32_t sign) {
      if (n < 0 || n >= grid_n || mm < 0 || mm >= grid_m) return;
      nodes += sign;
      if (raw[stack.grid.Index(n, mm)] != 0) set += sign;
    };
    std::vector<std::int32_t> change;
    if (inner_begin < inner_end) {
      change.assign(static_cast<std::size_t>(grid_n), 0);
      for (const NodeOffset& o : edge) {
        const std::int32_t mm = m + o.dm;
        if (mm < 0 || mm >= grid_m) continue;  // both ends outside: no change
        const std::uint8_t* row = raw.data() + stack.grid.Index(0, mm);
        AddEdgeChange(change.data(), row, o.dn, inner_begin, inner_end);
      }
    }
    std::uint8_t* out = kept.data() + stack.grid.Index(0, m);
    for (std::int32_t n = 0; n < grid_n; ++n) {
      if (n == 0) {
        for (const NodeOffset& o : disc) visit(o.dn, m + o.dm, 1);
      } else if (n >= inner_begin && n < inner_end) {
        set += change[n];
      } else {
        for (const NodeOffset& o : edge) {
          visit(n + o.dn, m + o.dm, -1);
          visit(n - o.dn - 1, m + o.dm, 1);
        }
      }
      // A strict majority: exactly half is not enough.
      out[n] = static_cast<float>(set) > static_cast<float>(nodes) * 0.5f ? 1 : 0;
    }
  });
}

// The distance of a kept node is that of the first entry of the sorted offset table that
// reaches a node without resist: the table distance of the smallest squared node distance
// to such a node (see nearest_node.h), the same floats as the scan in linear time.
void EdgeDistance(const LayerStack& stack, std::vector<float>& distances,
                  const std::vector<std::uint8_t>& kept) {
  const std::size_t count = static_cast<std::size_t>(stack.grid.NodeCount());
  ResizeLarge(distances, count);  // its pages faulted in by all threads
  const std::unique_ptr<std::int32_t[]> squared =
      SquaredDistanceToNearest(stack.grid.grid_n, stack.grid.grid_m, kept, false);
  if (!squared) {
    std::fill(distances.begin(), distances.end(), std::numeric_limits<float>::max());
    return;
  }
  const float spacing = stack.grid.spacing;
  ParallelFor(0, static_cast<std::int64_t>(count), [&](std::int64_t i) {
    distances[i] = kept[i] == 0 ? 0.0f : OffsetTableDistance(squared[i], spacing);
  });
}

void PhotoStep(LayerStack& stack, const ProcessStep& step) {
  DebugTrace("Executing photo");
  auto layer = NewStepLayer(stack, step);
  layer->is_resist = true;

  CoatLayer(stack, *layer, step.thickness, 1.0f);

  std::vector<std::uint8_t> raw;
  RasterizeMask(stack, raw, step.mask_id, step.dark_mask);
  std::vector<std::uint8_t> kept;
  MajorityFilter(stack, kept, raw, step.resolution * 0.5f);
  raw = {};
  std::vector<float> distance;
  EdgeDistance(stack, distance, kept);

  const float slope = std::tan(std::min(step.taper, 89.0f) * 3.1415927f / 180.0f);
  const float thickness = step.thickness;
  const std::int32_t grid_n = stack.grid.grid_n;
  float* tops = layer->top.Mutable().data();
  const float* bottoms = layer->bottom.data();
  ParallelFor(0, stack.grid.grid_m, [&](std::int64_t m) {
    const std::size_t row = stack.grid.Index(0, static_cast<std::int32_t>(m));
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const std::size_t i = row + n;
      float& top = tops[i];
      const float bottom = bottoms[i];
      if (kept[i] != 0) {
        const float excess = thickness - distance[i] * slope;
        if (excess > 0.0f) top -= excess;
        if (bottom > top) top = bottom;
      } else {
        top = bottom;
      }
    }
  });

  stack.layers.push_back(std::move(layer));
  RecomputeCover(stack);
}

}  // namespace vorlen
