// The resampling of the moved triangles, built once per instruction set.
//
// The triangles of a vector's worth of cells are made side by side, one cell per lane, with
// the arithmetic of the scalar construction. Then each triangle, in the serial order, is
// tested at the nodes of its range in tiles of four columns by as many rows as the vector
// holds (four with AVX-512, two with AVX2, one for the baseline), one node per lane: the lanes
// compute the plane height and the inside test exactly as the scalar loop does, and a
// node takes the height under the same rule. A triangle's nodes are distinct, so testing
// them together changes nothing in the order in which triangles reach a node.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/kernels/offset_kernels.h"

// The code below is built for the instruction set of this instance, the lanes too.
#include "base/isa_begin.h"
#include "engine/kernels/offset_lanes.h"

namespace vorlen::VORLEN_ISA_NS {

namespace {

using namespace lanes;

// One triangle of each of kLanes cells, a field per array.
struct TriangleLanes {
  float px[kLanes], py[kLanes], pz[kLanes];
  float e1x[kLanes], e1y[kLanes], e1z[kLanes];
  float e2x[kLanes], e2y[kLanes], e2z[kLanes];
  float nx[kLanes], ny[kLanes], nz[kLanes];
  float plane[kLanes], a[kLanes], b[kLanes], c[kLanes], g[kLanes];
  std::int32_t n_lo[kLanes], n_hi[kLanes], m_lo[kLanes], m_hi[kLanes];
  std::int32_t valid[kLanes];
};

struct PointLanes {
  Fv x, y, z;
};

// trunc(v) as an index after clamping to +-1e9 (see the scalar TruncIndex); NaN lanes are
// cleared in ok.
[[gnu::always_inline]] inline Iv TruncIndex(Fv v, Iv& ok) {
  constexpr float kLimit = 1.0e9f;
  ok &= v == v;
  const Fv clamped = Select(v < -kLimit, Splat(-kLimit), Select(kLimit < v, Splat(kLimit), v));
  return __builtin_convertvector(Select(v == v, clamped, Fv{}), Iv);
}

// The scalar MakeTriangle of (p, q, r), lane by lane.
[[gnu::always_inline]] inline void MakeTriangles(const PointLanes& p, const PointLanes& q,
                                                 const PointLanes& r, float spacing,
                                                 std::int32_t grid_n, std::int32_t grid_m,
                                                 TriangleLanes& t) {
  const Fv e1x = q.x - p.x, e1y = q.y - p.y, e1z = q.z - p.z;
  const Fv e2x = r.x - p.x, e2y = r.y - p.y, e2z = r.z - p.z;
  const Fv nx = e1y * e2z - e1z * e2y;
  const Fv ny = e1z * e2x - e1x * e2z;
  const Fv nz = e1x * e2y - e1y * e2x;
  Iv ok = nz != 0.0f;  // NaN counts as not 0, as in the scalar test
  // std::min / std::max of an initializer list: the first operand, replaced by a later one
  // only when that compares smaller (larger).
  Fv min_x = p.x, max_x = p.x, min_y = p.y, max_y = p.y;
  min_x = Select(q.x < min_x, q.x, min_x);
  min_x = Select(r.x < min_x, r.x, min_x);
  max_x = Select(max_x < q.x, q.x, max_x);
  max_x = Select(max_x < r.x, r.x, max_x);
  min_y = Select(q.y < min_y, q.y, min_y);
  min_y = Select(r.y < min_y, r.y, min_y);
  max_y = Select(max_y < q.y, q.y, max_y);
  max_y = Select(max_y < r.y, r.y, max_y);
  const Iv n_lo = TruncIndex(min_x / spacing, ok);
  const Iv n_hi = TruncIndex(max_x / spacing, ok);
  const Iv m_lo = TruncIndex(min_y / spacing, ok);
  const Iv m_hi = TruncIndex(max_y / spacing, ok);
  const Iv zero = {};
  Store(t.px, p.x);
  Store(t.py, p.y);
  Store(t.pz, p.z);
  Store(t.e1x, e1x);
  Store(t.e1y, e1y);
  Store(t.e1z, e1z);
  Store(t.e2x, e2x);
  Store(t.e2y, e2y);
  Store(t.e2z, e2z);
  Store(t.nx, nx);
  Store(t.ny, ny);
  Store(t.nz, nz);
  Store(t.plane, p.y * ny + p.x * nx + p.z * nz);
  const Fv a = e1x * e1x + e1y * e1y + e1z * e1z;
  const Fv b = e1x * e2x + e1y * e2y + e1z * e2z;
  const Fv c = e2x * e2x + e2y * e2y + e2z * e2z;
  Store(t.a, a);
  Store(t.b, b);
  Store(t.c, c);
  Store(t.g, 1.0f / (a * c - b * b));
  const Iv n_top = SplatI(grid_n - 1), m_top = SplatI(grid_m - 1);
  const Iv n_hi1 = n_hi + 1, m_hi1 = m_hi + 1;
  const Iv lo_n = SelectI(n_lo > zero, n_lo, zero);
  const Iv hi_n = SelectI(n_hi1 < n_top, n_hi1, n_top);
  const Iv lo_m = SelectI(m_lo > zero, m_lo, zero);
  const Iv hi_m = SelectI(m_hi1 < m_top, m_hi1, m_top);
  Store(t.n_lo, lo_n);
  Store(t.n_hi, hi_n);
  Store(t.m_lo, lo_m);
  Store(t.m_hi, hi_m);
  Store(t.valid, ok);
}

// The fields of triangle k of a TriangleLanes, for the per-node test.
struct Triangle {
  float px, py, pz, e1x, e1y, e1z, e2x, e2y, e2z, nx, ny, nz, plane, a, b, c, g;
};

[[gnu::always_inline]] inline Triangle Pick(const TriangleLanes& t, int k) {
  return {t.px[k], t.py[k], t.pz[k], t.e1x[k],   t.e1y[k], t.e1z[k], t.e2x[k], t.e2y[k], t.e2z[k],
          t.nx[k], t.ny[k], t.nz[k], t.plane[k], t.a[k],   t.b[k],   t.c[k],   t.g[k]};
}

// The nodes of columns [n_first, n_last] and rows [m_first, m_last] (at most four columns
// and kTileRows rows), one per lane. The tile's columns start at n0 <= n_first so that all
// four lie in the grid; the nodes outside the ranges are read and written back unchanged
// (their rows belong to this band), rows outside it are not touched.
struct Tile {
  Fv x, y;
  Iv in_range;  // the lanes of the ranges
  float* rows[kTileRows];
};

[[gnu::always_inline]] inline Tile MakeTile(float spacing, std::int32_t grid_n,
                                            std::int32_t n_first, std::int32_t n_last,
                                            std::int32_t m_first, std::int32_t m_last,
                                            float* heights) {
  const Iv lane = LaneIndex();
  const std::int32_t n0 = std::min(n_first, grid_n - 4);
  const Iv column = (lane & 3) + n0;
  const Iv row = (lane >> 2) + m_first;
  Tile tile;
  tile.x = __builtin_convertvector(column, Fv) * spacing;
  tile.y = __builtin_convertvector(row, Fv) * spacing;
  tile.in_range = (column >= n_first) & (column <= n_last) & (row <= m_last);
  // Rows past m_last read and write row m_last again, without a branch that the varying
  // height of the ranges would mispredict: they take nothing, and as the rows are stored
  // from the last one back, row m_last's own lanes are stored after them.
  for (int r = 0; r < kTileRows; ++r) {
    tile.rows[r] = heights + static_cast<std::size_t>(std::min(m_first + r, m_last)) * grid_n + n0;
  }
  return tile;
}

// The tile's heights s after the triangle: the scalar loop's plane height, inside test and
// rule, lane by lane.
template <bool kKeepLarger>
[[gnu::always_inline]] inline Fv Resampled(const Triangle& t, const Tile& tile, Fv s) {
  const Fv z = (t.plane - tile.x * t.nx - tile.y * t.ny) / t.nz;
  const Fv qx = tile.x - t.px, qy = tile.y - t.py, qz = z - t.pz;
  const Fv e1q = t.e1x * qx + t.e1y * qy + t.e1z * qz;
  const Fv e2q = t.e2x * qx + t.e2y * qy + t.e2z * qz;
  const Fv u = (t.a * e2q - e1q * t.b) * t.g;
  const Fv v = (t.c * e1q - e2q * t.b) * t.g;
  const Iv inside = (u >= -0.001f) & (v >= -0.001f) & (u + v <= 1.001f) & tile.in_range;
  const Iv take = inside & ((s == 0.0f) | (kKeepLarger ? z > s : z < s));
  return Select(take, z, s);
}

// Resamples the triangles (one, or the two of a cell when their ranges are the same) over
// the tiles of the range, one triangle after the other at every tile.
template <bool kKeepLarger, int kCount>
[[gnu::always_inline]] inline void ResampleRange(const Triangle* t, float spacing,
                                                 std::int32_t grid_n, std::int32_t n_lo,
                                                 std::int32_t n_hi, std::int32_t m_lo,
                                                 std::int32_t m_hi, float* heights) {
  for (std::int32_t tm = m_lo; tm <= m_hi; tm += kTileRows) {
    const std::int32_t tm_last = std::min(tm + kTileRows - 1, m_hi);
    for (std::int32_t tn = n_lo; tn <= n_hi; tn += 4) {
      const Tile tile = MakeTile(spacing, grid_n, tn, std::min(tn + 3, n_hi), tm, tm_last, heights);
      Fv s = LoadTile(tile.rows);
      for (int j = 0; j < kCount; ++j) s = Resampled<kKeepLarger>(t[j], tile, s);
      StoreTileBackwards(s, tile.rows);
    }
  }
}

// The scalar loop, for grids too narrow for a tile.
template <bool kKeepLarger>
void ResampleNodes(const Triangle& t, float spacing, std::int32_t grid_n, std::int32_t n_lo,
                   std::int32_t n_hi, std::int32_t m_lo, std::int32_t m_hi, float* heights) {
  for (std::int32_t m = m_lo; m <= m_hi; ++m) {
    const float y = static_cast<float>(m) * spacing;
    float* row = heights + static_cast<std::size_t>(m) * grid_n;
    for (std::int32_t n = n_lo; n <= n_hi; ++n) {
      const float x = static_cast<float>(n) * spacing;
      const float z = (t.plane - x * t.nx - y * t.ny) / t.nz;
      const float qx = x - t.px, qy = y - t.py, qz = z - t.pz;
      const float e1q = t.e1x * qx + t.e1y * qy + t.e1z * qz;
      const float e2q = t.e2x * qx + t.e2y * qy + t.e2z * qz;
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

[[gnu::always_inline]] inline PointLanes LoadPoints(const offset::ResampleInput& in, std::size_t i,
                                                    int count) {
  if (count == kLanes) return {Load(in.x + i), Load(in.y + i), Load(in.z + i)};
  return {LoadPartial(in.x + i, count), LoadPartial(in.y + i, count), LoadPartial(in.z + i, count)};
}

template <bool kKeepLarger>
void ResampleBand(const offset::ResampleInput& in, std::int32_t row_begin, std::int32_t row_end) {
  const std::int32_t grid_n = in.grid_n, grid_m = in.grid_m;
  const float spacing = in.spacing;
  TriangleLanes lanes[2];
  for (std::int32_t m = 0; m + 1 < grid_m; ++m) {
    if (in.cell_row_hi[m] < row_begin || in.cell_row_lo[m] >= row_end) continue;
    const std::size_t lower = static_cast<std::size_t>(m) * grid_n;
    const std::size_t upper = lower + grid_n;
    for (std::int32_t n0 = 0; n0 + 1 < grid_n; n0 += kLanes) {
      const int cells = std::min(kLanes, grid_n - 1 - n0);
      // A = (n, m), B = (n + 1, m), C = (n + 1, m + 1), D = (n, m + 1).
      const PointLanes a = LoadPoints(in, lower + n0, cells);
      const PointLanes b = LoadPoints(in, lower + n0 + 1, cells);
      const PointLanes c = LoadPoints(in, upper + n0 + 1, cells);
      const PointLanes d = LoadPoints(in, upper + n0, cells);
      MakeTriangles(a, b, d, spacing, grid_n, grid_m, lanes[0]);
      MakeTriangles(b, c, d, spacing, grid_n, grid_m, lanes[1]);
      const TriangleLanes& first = lanes[0];
      const TriangleLanes& second = lanes[1];
      for (int k = 0; k < cells; ++k) {
        // On a gently sloped surface both triangles of a cell have the same range: each
        // tile is then loaded and stored once for the two.
        if (first.valid[k] && second.valid[k] && first.n_lo[k] == second.n_lo[k] &&
            first.n_hi[k] == second.n_hi[k] && first.m_lo[k] == second.m_lo[k] &&
            first.m_hi[k] == second.m_hi[k] && grid_n >= 4) {
          const std::int32_t m_lo = std::max(first.m_lo[k], row_begin);
          const std::int32_t m_hi = std::min(first.m_hi[k], row_end - 1);
          const std::int32_t n_lo = first.n_lo[k], n_hi = first.n_hi[k];
          if (m_lo > m_hi || n_lo > n_hi) continue;
          const Triangle pair[2] = {Pick(first, k), Pick(second, k)};
          ResampleRange<kKeepLarger, 2>(pair, spacing, grid_n, n_lo, n_hi, m_lo, m_hi, in.heights);
          continue;
        }
        for (const TriangleLanes& t : lanes) {
          if (!t.valid[k]) continue;
          const std::int32_t m_lo = std::max(t.m_lo[k], row_begin);
          const std::int32_t m_hi = std::min(t.m_hi[k], row_end - 1);
          const std::int32_t n_lo = t.n_lo[k], n_hi = t.n_hi[k];
          if (m_lo > m_hi || n_lo > n_hi) continue;
          const Triangle triangle = Pick(t, k);
          if (grid_n < 4) {
            ResampleNodes<kKeepLarger>(triangle, spacing, grid_n, n_lo, n_hi, m_lo, m_hi,
                                       in.heights);
          } else {
            ResampleRange<kKeepLarger, 1>(&triangle, spacing, grid_n, n_lo, n_hi, m_lo, m_hi,
                                          in.heights);
          }
        }
      }
    }
  }
}

}  // namespace

std::int64_t ResampleRows(const offset::ResampleInput& in, std::int32_t row_begin,
                          std::int32_t row_end) {
  float* rows = in.heights + static_cast<std::size_t>(row_begin) * in.grid_n;
  const std::size_t count = static_cast<std::size_t>(row_end - row_begin) * in.grid_n;
  std::fill(rows, rows + count, 0.0f);
  if (in.keep_larger) {
    ResampleBand<true>(in, row_begin, row_end);
  } else {
    ResampleBand<false>(in, row_begin, row_end);
  }
  std::int64_t unset = 0;
  for (std::int32_t m = row_begin; m < row_end; ++m) {
    const float* row = in.heights + static_cast<std::size_t>(m) * in.grid_n;
    std::int32_t row_unset = 0;
    for (std::int32_t n = 0; n < in.grid_n; ++n) row_unset += row[n] == 0.0f ? 1 : 0;
    in.row_unset[m] = row_unset;
    unset += row_unset;
  }
  return unset;
}

}  // namespace vorlen::VORLEN_ISA_NS

#include "base/isa_end.h"
