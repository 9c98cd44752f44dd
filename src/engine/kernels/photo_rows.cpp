// The row loops of the photo step, built once per instruction set.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/nearest_node.h"
#include "engine/photo_kernels.h"

#include "base/isa_begin.h"

namespace vorlen::VORLEN_ISA_NS {

namespace {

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

// Every polygon paints the same value, so the painting order cannot change the result
// and rows can be painted independently. Per row, the crossing abscissae of the edges
// depend only on the row, so they are computed once (exactly as PointInPolygon does)
// and the nodes of the row are classified against the sorted list.
void PaintMaskRows(const photo::PaintInput& in, std::int32_t row_begin, std::int32_t row_end) {
  std::vector<double> crossings;
  for (std::size_t k_range = 0; k_range < in.range_count; ++k_range) {
    const photo::PolygonRange& r = in.ranges[k_range];
    const auto& p = r.polygon->points;
    const std::size_t k = p.size();
    const std::int32_t m_lo = std::max(r.m_lo, row_begin);
    const std::int32_t m_hi = std::min(r.m_hi, row_end - 1);
    for (std::int32_t m = m_lo; m <= m_hi; ++m) {
      const double py = static_cast<float>(m) * in.spacing;
      crossings.clear();
      for (std::size_t i = 0, j = k - 1; i < k; j = i++) {
        if ((p[i].y > py) != (p[j].y > py)) {
          const double x_cross = (p[j].x - p[i].x) * (py - p[i].y) / (p[j].y - p[i].y) + p[i].x;
          if (!std::isnan(x_cross)) crossings.push_back(x_cross);  // NaN never flips
        }
      }
      if (crossings.empty()) continue;
      std::sort(crossings.begin(), crossings.end());
      std::uint8_t* row = in.mask + static_cast<std::size_t>(m) * in.grid_n;
      std::size_t at_or_left = 0;  // crossings with x_cross <= px
      for (std::int32_t n = r.n_lo; n <= r.n_hi; ++n) {
        const double px = static_cast<float>(n) * in.spacing;
        while (at_or_left < crossings.size() && !(crossings[at_or_left] > px)) ++at_or_left;
        if (((crossings.size() - at_or_left) & 1u) != 0) row[n] = in.paint;
      }
    }
  }
}

void MajorityRow(const photo::MajorityInput& in, std::int32_t m) {
  const std::int32_t grid_n = in.grid_n;
  const std::int32_t grid_m = in.grid_m;
  std::int32_t nodes = 0;
  std::int32_t set = 0;
  auto visit = [&](std::int32_t n, std::int32_t mm, std::int32_t sign) {
    if (n < 0 || n >= grid_n || mm < 0 || mm >= grid_m) return;
    nodes += sign;
    if (in.raw[static_cast<std::size_t>(mm) * grid_n + n] != 0) set += sign;
  };
  // Where both ends of every edge offset lie inside the row the node count cannot
  // change, and the change of the set count is a sum over the edge offsets that is
  // formed for the whole row at once (integers, so the order does not matter).
  std::vector<std::int32_t> change;
  if (in.inner_begin < in.inner_end) {
    change.assign(static_cast<std::size_t>(grid_n), 0);
    for (std::size_t j = 0; j < in.edge_size; ++j) {
      const NodeOffset& o = in.edge[j];
      const std::int32_t mm = m + o.dm;
      if (mm < 0 || mm >= grid_m) continue;  // both ends outside: no change
      AddEdgeChange(change.data(), in.raw + static_cast<std::size_t>(mm) * grid_n, o.dn,
                    in.inner_begin, in.inner_end);
    }
  }
  std::uint8_t* out = in.kept + static_cast<std::size_t>(m) * grid_n;
  for (std::int32_t n = 0; n < grid_n; ++n) {
    if (n == 0) {
      for (std::size_t j = 0; j < in.disc_size; ++j) visit(in.disc[j].dn, m + in.disc[j].dm, 1);
    } else if (n >= in.inner_begin && n < in.inner_end) {
      set += change[n];
    } else {
      for (std::size_t j = 0; j < in.edge_size; ++j) {
        visit(n + in.edge[j].dn, m + in.edge[j].dm, -1);
        visit(n - in.edge[j].dn - 1, m + in.edge[j].dm, 1);
      }
    }
    // A strict majority: exactly half is not enough.
    out[n] = static_cast<float>(set) > static_cast<float>(nodes) * 0.5f ? 1 : 0;
  }
}

void EdgeDistanceRange(const std::uint8_t* kept, const std::int32_t* squared, float spacing,
                       float* distances, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    distances[i] = kept[i] == 0 ? 0.0f : OffsetTableDistance(squared[i], spacing);
  }
}

}  // namespace vorlen::VORLEN_ISA_NS

#include "base/isa_end.h"
