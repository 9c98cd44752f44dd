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
#include "engine/photo_kernels.h"
#include "engine/surface_steps.h"

namespace vorlen {

namespace {

// floor(v) as a node index clamped to [lo, hi] (the caller has dropped NaN boxes).
std::int32_t FloorIndex(double v, std::int32_t lo, std::int32_t hi) {
  if (!(v >= static_cast<double>(lo))) return lo;  // also NaN
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<std::int32_t>(std::floor(v));
}

// Number of row bands for loops whose rows are independent but cheap to set up.
std::int32_t BandCount(std::int32_t rows) { return std::max(1, std::min(rows, 4 * ThreadCount())); }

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

void RasterizeMask(const LayerStack& stack, GridArray<std::uint8_t>& raw_mask,
                   std::uint32_t mask_layer, bool dark, std::int32_t mask_datatype) {
  const std::int32_t grid_n = stack.grid.grid_n;
  const std::int32_t grid_m = stack.grid.grid_m;
  const std::uint8_t background = dark ? 0 : 1;
  const std::uint8_t paint = dark ? 1 : 0;
  // Sized and filled by all threads: the mask has a byte per node.
  ResizeLarge(raw_mask, static_cast<std::size_t>(grid_n) * grid_m);
  if (background != 0) {
    std::uint8_t* mask = raw_mask.data();
    ParallelForChunks(static_cast<std::int64_t>(raw_mask.size()), 1 << 18,
                      [&](std::int64_t begin, std::int64_t end) {
                        std::fill(mask + begin, mask + end, background);
                      });
  }
  if (grid_n <= 0 || grid_m <= 0) return;

  const double spacing = stack.grid.spacing;
  std::vector<photo::PolygonRange> ranges;
  for (const MaskPolygon& polygon : stack.mask_polygons) {
    if (!OnMask(polygon, mask_layer, mask_datatype) || polygon.points.empty()) continue;
    photo::PolygonRange r{&polygon, 0, 0, 0, 0};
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

  photo::PaintInput in;
  in.ranges = ranges.data();
  in.range_count = ranges.size();
  in.grid_n = grid_n;
  in.spacing = stack.grid.spacing;
  in.paint = paint;
  in.mask = raw_mask.data();
  ParallelForBlocks(grid_m, BandCount(grid_m), [&](std::int64_t begin, std::int64_t end) {
    VORLEN_ISA_CALL(PaintMaskRows,
                    (in, static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end)));
  });
}

void MajorityFilter(const LayerStack& stack, GridArray<std::uint8_t>& kept,
                    const GridArray<std::uint8_t>& raw, float radius) {
  const std::int32_t grid_n = stack.grid.grid_n;
  const std::int32_t grid_m = stack.grid.grid_m;
  ResizeLarge(kept, static_cast<std::size_t>(grid_n) * grid_m);  // faulted in by all threads
  const std::vector<NodeOffset> disc = DiscOffsets(stack, radius);
  const std::vector<NodeOffset> edge = EdgeOffsets(stack, radius);
  // Columns where both ends of every edge offset lie inside the grid: there the node
  // count cannot change, and the change of the set count is a sum over the edge offsets
  // that is formed for the whole row at once (integers, so the order does not matter).
  std::int32_t reach = 0;
  for (const NodeOffset& o : edge) reach = std::max({reach, std::abs(o.dn), std::abs(o.dn + 1)});
  const std::int32_t inner_begin = std::max(1, reach + 1);
  const std::int32_t inner_end = grid_n - reach - 1;
  photo::MajorityInput in;
  in.disc = disc.data();
  in.disc_size = disc.size();
  in.edge = edge.data();
  in.edge_size = edge.size();
  in.grid_n = grid_n;
  in.grid_m = grid_m;
  in.inner_begin = inner_begin;
  in.inner_end = inner_end;
  in.raw = raw.data();
  in.kept = kept.data();
  ParallelFor(0, grid_m, [&](std::int64_t m) {
    VORLEN_ISA_CALL(MajorityRow, (in, static_cast<std::int32_t>(m)));
  });
}

// The distance of a kept node is that of the first entry of the sorted offset table that
// reaches a node without resist: the table distance of the smallest squared node distance
// to such a node (see nearest_node.h), the same floats as the scan in linear time.
void EdgeDistance(const LayerStack& stack, GridArray<float>& distances,
                  const GridArray<std::uint8_t>& kept) {
  const std::size_t count = static_cast<std::size_t>(stack.grid.NodeCount());
  ResizeLarge(distances, count);  // its pages faulted in by all threads
  const KeptArray<std::int32_t> squared =
      SquaredDistanceToNearest(stack.grid.grid_n, stack.grid.grid_m, kept.data(), false);
  if (!squared) {
    std::fill(distances.begin(), distances.end(), std::numeric_limits<float>::max());
    return;
  }
  const float spacing = stack.grid.spacing;
  ParallelForChunks(static_cast<std::int64_t>(count), 1 << 16,
                    [&](std::int64_t begin, std::int64_t end) {
                      VORLEN_ISA_CALL(EdgeDistanceRange,
                                      (kept.data(), squared.get(), spacing, distances.data(),
                                       static_cast<std::size_t>(begin),
                                       static_cast<std::size_t>(end)));
                    });
}

void PhotoStep(LayerStack& stack, const ProcessStep& step) {
  DebugTrace("Executing photo");
  auto layer = NewStepLayer(stack, step);
  layer->is_resist = true;

  CoatLayer(stack, *layer, step.thickness, 1.0f);

  GridArray<std::uint8_t> raw;
  RasterizeMask(stack, raw, step.mask_id, step.dark_mask, step.mask_datatype);
  GridArray<std::uint8_t> kept;
  MajorityFilter(stack, kept, raw, step.resolution * 0.5f);
  raw = {};
  GridArray<float> distance;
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
