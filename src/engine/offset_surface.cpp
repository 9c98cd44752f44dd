// The surface offset shared by deposition and etch: move every node along its normal,
// triangulate the moved grid and resample it on the grid again.
//
// The resampling keeps, per node, the first height written and then the larger (growth)
// or smaller (cut) one. Because a first height of exactly 0.0 counts as "no height yet",
// the result depends on the order in which triangles reach a node. The parallel version
// therefore splits the grid into bands of node rows; each band walks all triangles that
// can reach it in the serial triangle order and writes only its own rows, so every node
// sees the same sequence of heights as in the serial loop.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/parallel.h"
#include "base/vec3.h"
#include "engine/nearest_node.h"
#include "engine/surface_steps.h"

namespace vorlen {

namespace {

// The unit normal of the eight-triangle fan around node (n, m).
inline Vec3 NodeNormal(std::int32_t grid_n, std::int32_t grid_m, float s, const float* surface,
                       std::int32_t n, std::int32_t m) {
  const std::size_t i = static_cast<std::size_t>(m) * grid_n + n;
  const float h = surface[i];
  auto at = [&](std::int32_t dn, std::int32_t dm) {
    return Vec3{static_cast<float>(dn) * s, static_cast<float>(dm) * s,
                surface[i + static_cast<std::ptrdiff_t>(dm) * grid_n + dn] - h};
  };
  const bool left = n > 0, right = n + 1 < grid_n, down = m > 0, up = m + 1 < grid_m;
  Vec3 sum{0.0f, 0.0f, 0.0f};
  auto add = [&](const Vec3& a, const Vec3& b) {
    const Vec3 c = Cross(a, b);
    sum = {sum.x + c.x, sum.y + c.y, sum.z + c.z};
  };
  // Counter-clockwise within each cell, the cells in the fixed order of the fan.
  if (left && up) {
    add(at(0, 1), at(-1, 1));
    add(at(-1, 1), at(-1, 0));
  }
  if (left && down) {
    add(at(-1, 0), at(-1, -1));
    add(at(-1, -1), at(0, -1));
  }
  if (right && down) {
    add(at(0, -1), at(1, -1));
    add(at(1, -1), at(1, 0));
  }
  if (right && up) {
    add(at(1, 0), at(1, 1));
    add(at(1, 1), at(0, 1));
  }
  const float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
  if (length == 0.0f) return {0.0f, 0.0f, 0.0f};
  return {sum.x / length, sum.y / length, sum.z / length};
}

// trunc(v) as an index. Values beyond any grid are clamped first, which keeps every
// range the same as with unbounded integers and lets no huge float reach an int cast;
// a NaN has no index at all.
inline bool TruncIndex(float v, std::int32_t& out) {
  constexpr float kLimit = 1.0e9f;
  if (std::isnan(v)) return false;
  out = static_cast<std::int32_t>(std::clamp(v, -kLimit, kLimit));  // toward zero
  return true;
}

// One triangle of the moved surface with everything its per-node test needs.
struct Triangle {
  Vec3 p, e1, e2, normal;
  float plane;  // Py*Ny + Px*Nx + Pz*Nz, the constant part of the plane height
  float a, b, c, g;
  std::int32_t n_lo, n_hi, m_lo, m_hi;
};

// Builds the triangle (p, q, r) with normal (q - p) x (r - p). Returns false when it can
// reach no node (vertical plane, or NaN coordinates).
inline bool MakeTriangle(const Vec3& p, const Vec3& q, const Vec3& r, float spacing,
                         std::int32_t grid_n, std::int32_t grid_m, Triangle& t) {
  t.p = p;
  t.e1 = Sub(q, p);
  t.e2 = Sub(r, p);
  t.normal = Cross(t.e1, t.e2);
  if (t.normal.z == 0.0f) return false;
  const float min_x = std::min({p.x, q.x, r.x});
  const float max_x = std::max({p.x, q.x, r.x});
  const float min_y = std::min({p.y, q.y, r.y});
  const float max_y = std::max({p.y, q.y, r.y});
  std::int32_t n_lo, n_hi, m_lo, m_hi;
  if (!TruncIndex(min_x / spacing, n_lo) || !TruncIndex(max_x / spacing, n_hi) ||
      !TruncIndex(min_y / spacing, m_lo) || !TruncIndex(max_y / spacing, m_hi)) {
    return false;
  }
  t.n_lo = std::max(0, n_lo);
  t.n_hi = std::min(grid_n - 1, n_hi + 1);
  t.m_lo = std::max(0, m_lo);
  t.m_hi = std::min(grid_m - 1, m_hi + 1);
  t.plane = p.y * t.normal.y + p.x * t.normal.x + p.z * t.normal.z;
  t.a = Dot(t.e1, t.e1);
  t.b = Dot(t.e1, t.e2);
  t.c = Dot(t.e2, t.e2);
  t.g = 1.0f / (t.a * t.c - t.b * t.b);
  return true;
}

// Resamples one triangle into the scratch heights, rows [row_begin, row_end) only.
template <bool kKeepLarger>
inline void Resample(const Triangle& t, float spacing, std::int32_t grid_n, std::int32_t row_begin,
                     std::int32_t row_end, float* scratch) {
  const std::int32_t m_lo = std::max(t.m_lo, row_begin);
  const std::int32_t m_hi = std::min(t.m_hi, row_end - 1);
  for (std::int32_t m = m_lo; m <= m_hi; ++m) {
    const float y = static_cast<float>(m) * spacing;
    float* row = scratch + static_cast<std::size_t>(m) * grid_n;
    for (std::int32_t n = t.n_lo; n <= t.n_hi; ++n) {
      const float x = static_cast<float>(n) * spacing;
      const float z = (t.plane - x * t.normal.x - y * t.normal.y) / t.normal.z;
      const Vec3 q{x - t.p.x, y - t.p.y, z - t.p.z};
      const float e1q = Dot(t.e1, q);
      const float e2q = Dot(t.e2, q);
      const float u = (t.a * e2q - e1q * t.b) * t.g;
      const float v = (t.c * e1q - e2q * t.b) * t.g;
      if (!(u >= -0.001f && v >= -0.001f && u + v <= 1.001f)) continue;
      float& s = row[n];
      if (s == 0.0f) {
        s = z;
      } else if (kKeepLarger ? z > s : z < s) {
        s = z;
      }
    }
  }
}

template <bool kKeepLarger>
void ResampleBand(const Vec3* moved, const std::vector<std::int32_t>& cell_row_lo,
                  const std::vector<std::int32_t>& cell_row_hi, float spacing, std::int32_t grid_n,
                  std::int32_t grid_m, std::int32_t row_begin, std::int32_t row_end,
                  float* scratch) {
  Triangle t;
  for (std::int32_t m = 0; m + 1 < grid_m; ++m) {
    if (cell_row_hi[m] < row_begin || cell_row_lo[m] >= row_end) continue;
    const Vec3* lower = moved + static_cast<std::size_t>(m) * grid_n;
    const Vec3* upper = lower + grid_n;
    for (std::int32_t n = 0; n + 1 < grid_n; ++n) {
      const Vec3& a = lower[n];
      const Vec3& b = lower[n + 1];
      const Vec3& c = upper[n + 1];
      const Vec3& d = upper[n];
      if (MakeTriangle(a, b, d, spacing, grid_n, grid_m, t)) {
        Resample<kKeepLarger>(t, spacing, grid_n, row_begin, row_end, scratch);
      }
      if (MakeTriangle(b, c, d, spacing, grid_n, grid_m, t)) {
        Resample<kKeepLarger>(t, spacing, grid_n, row_begin, row_end, scratch);
      }
    }
  }
}

// Length between two nodes as the gap filling measures it: y term first, every
// product, difference and square in single precision.
inline float NodeLength(std::int32_t na, std::int32_t ma, std::int32_t nb, std::int32_t mb,
                        float spacing) {
  const float dy = static_cast<float>(ma) * spacing - static_cast<float>(mb) * spacing;
  const float dx = static_cast<float>(na) * spacing - static_cast<float>(nb) * spacing;
  return std::sqrt(dy * dy + dx * dx);
}

}  // namespace

void NodeNormals(std::int32_t grid_n, std::int32_t grid_m, float spacing,
                 const std::vector<float>& surface, std::vector<float>& normals) {
  normals.resize(3 * static_cast<std::size_t>(grid_n) * grid_m);
  ParallelFor(0, grid_m, [&](std::int64_t m) {
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const Vec3 v =
          NodeNormal(grid_n, grid_m, spacing, surface.data(), n, static_cast<std::int32_t>(m));
      float* out = normals.data() + 3 * (static_cast<std::size_t>(m) * grid_n + n);
      out[0] = v.x;
      out[1] = v.y;
      out[2] = v.z;
    }
  });
}

void FillGaps(std::int32_t grid_n, std::int32_t grid_m, float spacing,
              const std::vector<GridOffset>& offsets, std::vector<float>& result,
              const std::vector<float>& scratch) {
  const std::size_t count = static_cast<std::size_t>(grid_n) * grid_m;
  result.resize(count);  // every entry is written below
  auto set = [&](std::int32_t n, std::int32_t m) {
    return !(scratch[static_cast<std::size_t>(m) * grid_n + n] == 0.0f);  // NaN counts as set
  };
  auto value = [&](std::int32_t n, std::int32_t m) {
    return scratch[static_cast<std::size_t>(m) * grid_n + n];
  };
  // The nodes to fill per row; most surfaces have few.
  std::vector<std::int32_t> row_gap(grid_m, 0);
  ParallelFor(0, grid_m, [&](std::int64_t m) {
    const float* row = scratch.data() + static_cast<std::size_t>(m) * grid_n;
    std::int32_t gaps = 0;
    for (std::int32_t n = 0; n < grid_n; ++n) gaps += row[n] == 0.0f ? 1 : 0;
    row_gap[m] = gaps;
  });
  std::int64_t gaps = 0;
  for (const std::int32_t g : row_gap) gaps += g;
  if (gaps == 0) {
    std::copy(scratch.begin(), scratch.begin() + count, result.begin());
    return;
  }

  // Nodes (and their rows) that no ray reaches, left for the table walk.
  std::vector<std::uint8_t> pending(count, 0), row_pending(grid_m, 0);

  // A ray's P1 is the first set node along it and P2 the first set node beyond P1. A few
  // holes are cheapest to walk node by node. Many holes can make that walk long for every
  // node of a large hole, so then each node is told the nearest set node above and below
  // it in its column, and each row with a hole the nearest set node left and right of
  // every node. Both find the same P1 and P2.
  const bool indexed = gaps > static_cast<std::int64_t>(count / 64);
  std::vector<std::int32_t> above, below;  // row index or -1
  if (indexed) {
    above.resize(count);
    below.resize(count);
  }
  constexpr std::int32_t kColumnBlock = 64;
  ParallelFor(0, indexed ? (grid_n + kColumnBlock - 1) / kColumnBlock : 0, [&](std::int64_t b) {
    const auto n0 = static_cast<std::int32_t>(b * kColumnBlock);
    const std::int32_t n1 = std::min(grid_n, n0 + kColumnBlock);
    std::vector<std::int32_t> next(static_cast<std::size_t>(n1 - n0), -1);
    for (std::int32_t m = grid_m - 1; m >= 0; --m) {
      for (std::int32_t n = n0; n < n1; ++n) {
        above[static_cast<std::size_t>(m) * grid_n + n] = next[n - n0];
        if (set(n, m)) next[n - n0] = m;
      }
    }
    std::fill(next.begin(), next.end(), -1);
    for (std::int32_t m = 0; m < grid_m; ++m) {
      for (std::int32_t n = n0; n < n1; ++n) {
        below[static_cast<std::size_t>(m) * grid_n + n] = next[n - n0];
        if (set(n, m)) next[n - n0] = m;
      }
    }
  });

  ParallelFor(0, grid_m, [&](std::int64_t mi) {
    const auto m = static_cast<std::int32_t>(mi);
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    if (!row_gap[m]) {
      std::copy(scratch.begin() + row, scratch.begin() + row + grid_n, result.begin() + row);
      return;
    }
    std::vector<std::int32_t> left, right;  // column index or -1
    if (indexed) {
      left.resize(grid_n);
      right.resize(grid_n);
      for (std::int32_t n = 0, next = -1; n < grid_n; ++n) {
        left[n] = next;
        if (set(n, m)) next = n;
      }
      for (std::int32_t n = grid_n - 1, next = -1; n >= 0; --n) {
        right[n] = next;
        if (set(n, m)) next = n;
      }
    }
    // The first set node after (n, m) along (dn, dm), or false.
    auto walk = [&](std::int32_t& n, std::int32_t& m, std::int32_t dn, std::int32_t dm) {
      for (n += dn, m += dm; n >= 0 && n < grid_n && m >= 0 && m < grid_m; n += dn, m += dm) {
        if (set(n, m)) return true;
      }
      return false;
    };
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const std::size_t i = row + n;
      if (set(n, m)) {
        result[i] = scratch[i];
        continue;
      }
      result[i] = 0.0f;
      bool have[4] = {false, false, false, false};
      float ray_value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      float reach[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      // Ray order: +y, -x, -y, +x.
      for (int r = 0; r < 4; ++r) {
        std::int32_t n1 = n, m1 = m, n2 = n, m2 = m;
        bool second = false;
        if (!indexed) {
          constexpr std::int32_t kRayDn[4] = {0, -1, 0, 1};
          constexpr std::int32_t kRayDm[4] = {1, 0, -1, 0};
          if (!walk(n1, m1, kRayDn[r], kRayDm[r])) continue;  // no P1
          n2 = n1;
          m2 = m1;
          second = walk(n2, m2, kRayDn[r], kRayDm[r]);
        } else {
          switch (r) {
            case 0:
              m1 = above[i];
              if (m1 >= 0) m2 = above[static_cast<std::size_t>(m1) * grid_n + n];
              second = m1 >= 0 && m2 >= 0;
              break;
            case 1:
              n1 = left[n];
              if (n1 >= 0) n2 = left[n1];
              second = n1 >= 0 && n2 >= 0;
              break;
            case 2:
              m1 = below[i];
              if (m1 >= 0) m2 = below[static_cast<std::size_t>(m1) * grid_n + n];
              second = m1 >= 0 && m2 >= 0;
              break;
            default:
              n1 = right[n];
              if (n1 >= 0) n2 = right[n1];
              second = n1 >= 0 && n2 >= 0;
              break;
          }
        }
        if (n1 < 0 || m1 < 0) continue;  // no P1
        have[r] = true;
        reach[r] = NodeLength(n, m, n1, m1, spacing);
        if (!second) {
          ray_value[r] = value(n1, m1);
          continue;
        }
        // Extrapolate from P2 through P1 to the node.
        const float s2 = value(n2, m2);
        const float s1 = value(n1, m1);
        const float to_p2 = NodeLength(n, m, n2, m2, spacing);
        const float p1_p2 = NodeLength(n1, m1, n2, m2, spacing);
        ray_value[r] = s2 - (to_p2 / p1_p2) * (s2 - s1);
      }
      bool any = false;
      float nearest = 0.0f;
      for (int r = 0; r < 4; ++r) {
        if (!have[r]) continue;
        if (!any || reach[r] < nearest) nearest = reach[r];
        any = true;
      }
      if (any) {
        float sum = 0.0f;
        int used = 0;
        for (int r = 0; r < 4; ++r) {
          if (have[r] && reach[r] == nearest) {
            sum += ray_value[r];
            ++used;
          }
        }
        result[i] = sum / static_cast<float>(used);
        continue;
      }
      // Nothing along the axes: left for the table walk below.
      pending[i] = 1;
      row_pending[m] = 1;
    }
  });
  if (std::none_of(row_pending.begin(), row_pending.end(), [](std::uint8_t p) { return p != 0; })) {
    return;
  }

  // The table walk takes S of the first table entry that reaches a set node. Walking the
  // table from its start costs up to the whole table per node, which over a large empty
  // region would never finish. Every entry before the run of the nearest set node's
  // distance reaches no set node (nearest_node.h), so the walk starts at that run; the
  // entries from there on are visited in table order, so ties resolve as before.
  std::vector<std::uint8_t> target(count);
  ParallelFor(0, static_cast<std::int64_t>(count),
              [&](std::int64_t i) { target[i] = !(scratch[i] == 0.0f); });
  const std::unique_ptr<std::int32_t[]> squared =
      SquaredDistanceToNearest(grid_n, grid_m, target, true);
  if (!squared) return;  // nothing set anywhere: everything stays 0.0
  ParallelFor(0, grid_m, [&](std::int64_t mi) {
    if (!row_pending[mi]) return;
    const auto m = static_cast<std::int32_t>(mi);
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const std::size_t i = static_cast<std::size_t>(m) * grid_n + n;
      if (!pending[i]) continue;
      const float nearest = OffsetTableDistance(squared[i], spacing);
      auto o = std::lower_bound(offsets.begin(), offsets.end(), nearest,
                                [](const GridOffset& e, float d) { return e.distance < d; });
      for (; o != offsets.end(); ++o) {
        const std::int32_t qn = n + o->dn, qm = m + o->dm;
        if (qn < 0 || qn >= grid_n || qm < 0 || qm >= grid_m) continue;
        if (set(qn, qm)) {
          result[i] = value(qn, qm);
          break;
        }
      }
    }
  });
}

void OffsetSurface(const LayerStack& stack, std::vector<float>& result,
                   const std::vector<float>& surface, float distance, float lateral) {
  const std::int32_t grid_n = stack.grid.grid_n;
  const std::int32_t grid_m = stack.grid.grid_m;
  const float spacing = stack.grid.spacing;
  const std::size_t count = static_cast<std::size_t>(grid_n) * grid_m;
  if (count == 0) {
    result.clear();
    return;
  }

  // The moved nodes, and per cell row the node rows its triangles can reach at most
  // (a cheap bound that lets a band skip rows it cannot see).
  // The normals are used once, to move the nodes, so they are not kept in an array of
  // their own; NodeNormals gives the same values.
  std::unique_ptr<Vec3[]> moved(new Vec3[count]);  // filled below, row by row
  std::vector<float> row_min_y(grid_m), row_max_y(grid_m);
  std::vector<std::uint8_t> row_unbounded(grid_m, 0);
  ParallelFor(0, grid_m, [&](std::int64_t mi) {
    const auto m = static_cast<std::int32_t>(mi);
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    bool unbounded = false;
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const std::size_t i = stack.grid.Index(n, m);
      const Vec3 normal = NodeNormal(grid_n, grid_m, spacing, surface.data(), n, m);
      const Vec3 v{static_cast<float>(n) * spacing + normal.x * lateral * distance,
                   static_cast<float>(m) * spacing + normal.y * lateral * distance,
                   surface[i] + distance};
      moved[i] = v;
      if (!std::isfinite(v.y)) {
        unbounded = true;
      } else {
        lo = std::min(lo, v.y);
        hi = std::max(hi, v.y);
      }
    }
    row_min_y[m] = lo;
    row_max_y[m] = hi;
    row_unbounded[m] = unbounded ? 1 : 0;
  });
  const std::int32_t cell_rows = std::max(0, grid_m - 1);
  std::vector<std::int32_t> cell_row_lo(cell_rows), cell_row_hi(cell_rows);
  for (std::int32_t m = 0; m < cell_rows; ++m) {
    std::int32_t lo = 0, hi = grid_m - 1;
    if (!row_unbounded[m] && !row_unbounded[m + 1]) {
      std::int32_t t_lo, t_hi;
      if (TruncIndex(std::min(row_min_y[m], row_min_y[m + 1]) / spacing, t_lo) &&
          TruncIndex(std::max(row_max_y[m], row_max_y[m + 1]) / spacing, t_hi)) {
        lo = std::max(0, t_lo);
        hi = std::min(grid_m - 1, t_hi + 1);
      }
    }
    cell_row_lo[m] = lo;
    cell_row_hi[m] = hi;
  }

  std::vector<float> scratch(count, 0.0f);
  const std::int32_t bands = std::max(1, std::min(ThreadCount(), grid_m));
  ParallelForBlocks(grid_m, bands, [&](std::int64_t begin, std::int64_t end) {
    const auto row_begin = static_cast<std::int32_t>(begin);
    const auto row_end = static_cast<std::int32_t>(end);
    if (distance < 0.0f) {
      ResampleBand<false>(moved.get(), cell_row_lo, cell_row_hi, spacing, grid_n, grid_m, row_begin,
                          row_end, scratch.data());
    } else {
      ResampleBand<true>(moved.get(), cell_row_lo, cell_row_hi, spacing, grid_n, grid_m, row_begin,
                         row_end, scratch.data());
    }
  });

  FillGaps(grid_n, grid_m, spacing, stack.tables.offsets, result, scratch);
}

}  // namespace vorlen
