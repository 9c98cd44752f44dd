/*
 * Moves a height map by a distance d and puts the result back on the same grid. Each node is
 * displaced up by d and sideways along its surface normal, the displaced triangles are sampled at
 * the grid nodes they cover, and nodes no triangle reached are filled from their neighbours.
 * ReferenceOffsetSurface chains these stages. They share one convention: a scratch height of
 * exactly 0.0 means "no value", so a real height of zero counts as a gap. Maps are row-major, with
 * node (n, m) at m * gn + n.
 */
#pragma once
// The surface offset written out plainly, node by node and triangle by triangle in the
// order its rules give, on one thread: the yardstick of the fast versions in the engine.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/layer_stack.h"

namespace vorlen::testing {

struct RefVec {
  float x, y, z;
};

// The z component is positive when a to b turns counter-clockwise seen from above; the fan below
// lists its arms in that order, so its normals point up.
inline RefVec RefCross(const RefVec& a, const RefVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Three floats per node: the normalised sum of the fan's cross products.
inline std::vector<float> ReferenceNormals(std::int32_t gn, std::int32_t gm, float s,
                                           const std::vector<float>& h) {
  std::vector<float> normals(3 * h.size());
  for (std::int32_t m = 0; m < gm; ++m) {
    for (std::int32_t n = 0; n < gn; ++n) {
      const float h0 = h[m * gn + n];
      // Vector from the centre node to a neighbour. The neighbour must be on the grid, which the
      // left/right/down/up guards below ensure.
      auto arm = [&](std::int32_t dn, std::int32_t dm) {
        return RefVec{static_cast<float>(dn) * s, static_cast<float>(dm) * s,
                      h[(m + dm) * gn + n + dn] - h0};
      };
      RefVec sum{0.0f, 0.0f, 0.0f};
      auto add = [&](std::int32_t an, std::int32_t am, std::int32_t bn, std::int32_t bm) {
        const RefVec c = RefCross(arm(an, am), arm(bn, bm));
        sum = {sum.x + c.x, sum.y + c.y, sum.z + c.z};
      };
      // Each quadrant with both neighbours adds two triangles, so an inner node sums eight, an
      // edge node four and a corner node two. Larger triangles weigh more because the cross
      // products are summed before normalising.
      const bool left = n > 0, right = n + 1 < gn, down = m > 0, up = m + 1 < gm;
      if (left && up) add(0, 1, -1, 1), add(-1, 1, -1, 0);
      if (left && down) add(-1, 0, -1, -1), add(-1, -1, 0, -1);
      if (right && down) add(0, -1, 1, -1), add(1, -1, 1, 0);
      if (right && up) add(1, 0, 1, 1), add(1, 1, 0, 1);
      const float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
      float* out = &normals[3 * static_cast<std::size_t>(m * gn + n)];
      // A grid one node wide or high has no complete quadrant, so the sum stays zero; dividing
      // would give NaN.
      if (length == 0.0f) {
        out[0] = out[1] = out[2] = 0.0f;
      } else {
        out[0] = sum.x / length;
        out[1] = sum.y / length;
        out[2] = sum.z / length;
      }
    }
  }
  return normals;
}

// The scratch heights S after every triangle has been resampled (0.0 = none).
inline std::vector<float> ReferenceResample(const LayerStack& stack, const std::vector<float>& h,
                                            float d, float p) {
  const std::int32_t gn = stack.grid.grid_n, gm = stack.grid.grid_m;
  const float s = stack.grid.spacing;
  const std::vector<float> normals = ReferenceNormals(gn, gm, s, h);
  std::vector<RefVec> moved(h.size());
  for (std::int32_t m = 0; m < gm; ++m) {
    for (std::int32_t n = 0; n < gn; ++n) {
      const std::size_t i = static_cast<std::size_t>(m * gn + n);
      // The height takes the full d whatever the slope, while p scales only the sideways shift. On
      // flat ground the normal is (0, 0, 1), so height 1.0 with d = 0.2 simply becomes 1.2.
      moved[i] = {static_cast<float>(n) * s + normals[3 * i] * p * d,
                  static_cast<float>(m) * s + normals[3 * i + 1] * p * d, h[i] + d};
    }
  }
  std::vector<float> S(h.size(), 0.0f);
  // Converting NaN or a float beyond the int32 range is undefined, so NaN is refused and the rest
  // clamped. The limit of 1e9 also leaves room for the + 1 added to the upper bounds.
  auto trunc_index = [](float v, std::int32_t& out) {
    if (std::isnan(v)) return false;
    out = static_cast<std::int32_t>(std::clamp(v, -1.0e9f, 1.0e9f));
    return true;
  };
  auto resample = [&](const RefVec& P, const RefVec& Q, const RefVec& R) {
    const RefVec e1{Q.x - P.x, Q.y - P.y, Q.z - P.z}, e2{R.x - P.x, R.y - P.y, R.z - P.z};
    const RefVec N = RefCross(e1, e2);
    // A triangle standing vertically has no single height over a node, and the plane equation
    // below divides by N.z.
    if (N.z == 0.0f) return;
    std::int32_t n_lo, n_hi, m_lo, m_hi;
    if (!trunc_index(std::min({P.x, Q.x, R.x}) / s, n_lo) ||
        !trunc_index(std::max({P.x, Q.x, R.x}) / s, n_hi) ||
        !trunc_index(std::min({P.y, Q.y, R.y}) / s, m_lo) ||
        !trunc_index(std::max({P.y, Q.y, R.y}) / s, m_hi)) {
      return;
    }
    // The box only has to enclose the triangle, since the inside test rejects extra nodes. An x
    // range of 2.3 to 3.6 spacings gives columns 2 to 4. A triangle wholly off the grid leaves an
    // empty range or nodes that fail the test.
    n_lo = std::max(0, n_lo), n_hi = std::min(gn - 1, n_hi + 1);
    m_lo = std::max(0, m_lo), m_hi = std::min(gm - 1, m_hi + 1);
    const float a = e1.x * e1.x + e1.y * e1.y + e1.z * e1.z;
    const float b = e1.x * e2.x + e1.y * e2.y + e1.z * e2.z;
    const float c = e2.x * e2.x + e2.y * e2.y + e2.z * e2.z;
    const float g = 1.0f / (a * c - b * b);
    for (std::int32_t m = m_lo; m <= m_hi; ++m) {
      for (std::int32_t n = n_lo; n <= n_hi; ++n) {
        const float x = static_cast<float>(n) * s, y = static_cast<float>(m) * s;
        // Height of the triangle's plane above the node, from N . (q - P) = 0 solved for z.
        const float z = (P.y * N.y + P.x * N.x + P.z * N.z - x * N.x - y * N.y) / N.z;
        const RefVec q{x - P.x, y - P.y, z - P.z};
        const float e1q = e1.x * q.x + e1.y * q.y + e1.z * q.z;
        const float e2q = e2.x * q.x + e2.y * q.y + e2.z * q.z;
        // Barycentric weights: u belongs to R (along e2) and v to Q (along e1).
        const float u = (a * e2q - e1q * b) * g, v = (c * e1q - e2q * b) * g;
        // The 0.001 slack keeps rounding from dropping nodes on an edge shared by two triangles.
        // Written as a negation, the test also skips NaN weights from a degenerate triangle.
        if (!(u >= -0.001f && v >= -0.001f && u + v <= 1.001f)) continue;
        float& node = S[m * gn + n];
        // Where triangles overlap, the lowest height wins for a negative d and the highest
        // otherwise. The first hit is taken as it is, because 0.0 marks an empty node.
        if (node == 0.0f || (d < 0.0f ? z < node : z > node)) node = z;
      }
    }
  };
  for (std::int32_t m = 0; m + 1 < gm; ++m) {
    for (std::int32_t n = 0; n + 1 < gn; ++n) {
      // Both triangles share the diagonal B-D, so each grid cell is covered without a gap between
      // them.
      const RefVec& A = moved[m * gn + n];
      const RefVec& B = moved[m * gn + n + 1];
      const RefVec& C = moved[(m + 1) * gn + n + 1];
      const RefVec& D = moved[(m + 1) * gn + n];
      resample(A, B, D);
      resample(B, C, D);
    }
  }
  return S;
}

// The gap filling, node by node as its rules read: four rays stepping from neighbour to
// neighbour, then the table walk from the table's start.
inline std::vector<float> FillGapsByWalking(std::int32_t gn, std::int32_t gm, float s,
                                            std::span<const GridOffset> offsets,
                                            const std::vector<float>& S) {
  auto set = [&](std::int32_t n, std::int32_t m) { return !(S[m * gn + n] == 0.0f); };
  auto length = [&](std::int32_t na, std::int32_t ma, std::int32_t nb, std::int32_t mb) {
    const float dy = ma * s - mb * s, dx = na * s - nb * s;
    return std::sqrt(dy * dy + dx * dx);
  };
  // Results go to R while all reads come from S, so a filled node never feeds another and the
  // visiting order does not matter.
  std::vector<float> R(S.size(), 0.0f);
  const std::int32_t dn[4] = {0, -1, 0, 1}, dm[4] = {1, 0, -1, 0};
  for (std::int32_t m = 0; m < gm; ++m) {
    for (std::int32_t n = 0; n < gn; ++n) {
      if (set(n, m)) {
        R[m * gn + n] = S[m * gn + n];
        continue;
      }
      bool have[4] = {};
      float value[4] = {}, reach[4] = {};
      for (int r = 0; r < 4; ++r) {
        int found = 0, n1 = 0, m1 = 0;
        for (std::int32_t a = n + dn[r], b = m + dm[r]; a >= 0 && b >= 0 && a < gn && b < gm;
             a += dn[r], b += dm[r]) {
          if (!set(a, b)) continue;
          if (found++ == 0) {
            n1 = a, m1 = b;
            have[r] = true;
            value[r] = S[b * gn + a];
            reach[r] = length(n, m, a, b);
            continue;
          }
          const float s2 = S[b * gn + a], s1 = S[m1 * gn + n1];
          // The line through the first two set nodes on the ray, extended back to the gap. With
          // 1.0 one spacing away and 1.2 two away, this gives 1.2 - (2 / 1) * 0.2 = 0.8. A ray
          // with only one set node keeps that node's height.
          value[r] = s2 - (length(n, m, a, b) / length(n1, m1, a, b)) * (s2 - s1);
          break;
        }
      }
      float nearest = std::numeric_limits<float>::infinity();
      for (int r = 0; r < 4; ++r)
        if (have[r]) nearest = std::min(nearest, reach[r]);
      float sum = 0.0f;
      int used = 0;
      for (int r = 0; r < 4; ++r) {
        // Only the closest rays count, and those at exactly equal float distance are averaged.
        if (have[r] && reach[r] == nearest) {
          sum += value[r];
          ++used;
        }
      }
      if (used > 0) {
        R[m * gn + n] = sum / static_cast<float>(used);
        continue;
      }
      // Reached only when the node's whole row and column are empty. The first set node in table
      // order supplies its height unchanged; if there is none, the node stays 0.0.
      for (const GridOffset& o : offsets) {
        const std::int32_t a = n + o.dn, b = m + o.dm;
        if (a < 0 || b < 0 || a >= gn || b >= gm || !set(a, b)) continue;
        R[m * gn + n] = S[b * gn + a];
        break;
      }
    }
  }
  return R;
}

inline std::vector<float> ReferenceOffsetSurface(const LayerStack& stack,
                                                 const std::vector<float>& h, float d, float p) {
  return FillGapsByWalking(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing,
                           stack.tables.offsets, ReferenceResample(stack, h, d, p));
}

}  // namespace vorlen::testing
