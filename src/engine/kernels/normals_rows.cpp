// Node normals and moved nodes of the surface offset, built once per instruction set. The
// nodes inside the grid run a vector at a time with the fan of all four cells; the border
// nodes, whose fans lack cells, and the ends of a row take the scalar NodeNormal.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/kernels/offset_kernels.h"

// The code below is built for the instruction set of this instance, the lanes too.
#include "base/isa_begin.h"
#include "engine/kernels/offset_lanes.h"

namespace vorlen::VORLEN_ISA_NS {

namespace {

using namespace lanes;

struct NormalLanes {
  Fv x, y, z;
};

// NodeNormal of the kLanes interior nodes starting at index i: the same products, sums
// and order, lane by lane.
[[gnu::always_inline]] inline NormalLanes InteriorNormals(const float* surface, std::size_t i,
                                                          std::int32_t grid_n, float s) {
  const Fv h = Load(surface + i);
  struct Arm {
    float x, y;
    Fv z;
  };
  auto at = [&](std::int32_t dn, std::int32_t dm) {
    return Arm{static_cast<float>(dn) * s, static_cast<float>(dm) * s,
               Load(surface + i + static_cast<std::ptrdiff_t>(dm) * grid_n + dn) - h};
  };
  Fv sx = {}, sy = {}, sz = {};
  auto add = [&](const Arm& a, const Arm& b) {
    const Fv cx = a.y * b.z - a.z * b.y;
    const Fv cy = a.z * b.x - a.x * b.z;
    const float cz = a.x * b.y - a.y * b.x;
    sx = sx + cx;
    sy = sy + cy;
    sz = sz + cz;
  };
  const Arm up = at(0, 1), up_left = at(-1, 1), left = at(-1, 0), down_left = at(-1, -1);
  const Arm down = at(0, -1), down_right = at(1, -1), right = at(1, 0), up_right = at(1, 1);
  add(up, up_left);
  add(up_left, left);
  add(left, down_left);
  add(down_left, down);
  add(down, down_right);
  add(down_right, right);
  add(right, up_right);
  add(up_right, up);
  const Fv length = Sqrt(sx * sx + sy * sy + sz * sz);
  const Iv zero = length == 0.0f;
  return {Select(zero, Fv{}, sx / length), Select(zero, Fv{}, sy / length),
          Select(zero, Fv{}, sz / length)};
}

// The first column after the vector part of a row: interior chunks cover [1, end).
inline std::int32_t VectorEnd(std::int32_t grid_n) {
  const std::int32_t inner = grid_n - 2;  // interior columns 1 .. grid_n - 2
  return inner >= kLanes ? 1 + inner / kLanes * kLanes : 1;
}

}  // namespace

void NormalRows(std::int32_t grid_n, std::int32_t grid_m, float spacing, const float* surface,
                float* normals, std::int32_t m_begin, std::int32_t m_end) {
  for (std::int32_t m = m_begin; m < m_end; ++m) {
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    auto scalar = [&](std::int32_t n) {
      const Vec3 v = offset::NodeNormal(grid_n, grid_m, spacing, surface, n, m);
      float* out = normals + 3 * (row + n);
      out[0] = v.x;
      out[1] = v.y;
      out[2] = v.z;
    };
    const bool inner_row = m > 0 && m + 1 < grid_m;
    const std::int32_t end = inner_row ? VectorEnd(grid_n) : 0;
    std::int32_t n = 0;
    if (end > 1) {
      scalar(0);
      for (n = 1; n < end; n += kLanes) {
        const NormalLanes v = InteriorNormals(surface, row + n, grid_n, spacing);
        float* out = normals + 3 * (row + n);
        for (int k = 0; k < kLanes; ++k) {
          out[3 * k] = v.x[k];
          out[3 * k + 1] = v.y[k];
          out[3 * k + 2] = v.z[k];
        }
      }
    }
    for (; n < grid_n; ++n) scalar(n);
  }
}

void MoveNodeRows(const offset::MoveInput& in, std::int32_t m_begin, std::int32_t m_end) {
  const std::int32_t grid_n = in.grid_n;
  const float s = in.spacing;
  const Iv lane = LaneIndex();
  for (std::int32_t m = m_begin; m < m_end; ++m) {
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    const float y0 = static_cast<float>(m) * s;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    bool unbounded = false;
    auto scalar = [&](std::int32_t n) {
      const std::size_t i = row + n;
      const Vec3 normal = offset::NodeNormal(grid_n, in.grid_m, s, in.surface, n, m);
      const float vx = static_cast<float>(n) * s + normal.x * in.lateral * in.distance;
      const float vy = y0 + normal.y * in.lateral * in.distance;
      in.x[i] = vx;
      in.y[i] = vy;
      in.z[i] = in.surface[i] + in.distance;
      if (!std::isfinite(vy)) {
        unbounded = true;
      } else {
        lo = std::min(lo, vy);
        hi = std::max(hi, vy);
      }
    };
    const bool inner_row = m > 0 && m + 1 < in.grid_m;
    const std::int32_t end = inner_row ? VectorEnd(grid_n) : 0;
    std::int32_t n = 0;
    if (end > 1) {
      scalar(0);
      Fv vlo = Splat(lo), vhi = Splat(hi);
      Iv vunbounded = {};
      for (n = 1; n < end; n += kLanes) {
        const std::size_t i = row + n;
        const NormalLanes normal = InteriorNormals(in.surface, i, grid_n, s);
        const Fv x = __builtin_convertvector(lane + n, Fv) * s;
        const Fv vx = x + normal.x * in.lateral * in.distance;
        const Fv vy = y0 + normal.y * in.lateral * in.distance;
        Store(in.x + i, vx);
        Store(in.y + i, vy);
        Store(in.z + i, Load(in.surface + i) + in.distance);
        const Iv finite = (vy - vy) == 0.0f;  // neither infinite nor NaN
        vunbounded |= ~finite;
        vlo = Select(finite & (vy < vlo), vy, vlo);
        vhi = Select(finite & (vhi < vy), vy, vhi);
      }
      // Only the value of the bound matters (it is truncated to a row), so the lanes may
      // be folded in any order.
      for (int k = 0; k < kLanes; ++k) {
        lo = std::min(lo, vlo[k]);
        hi = std::max(hi, vhi[k]);
        unbounded = unbounded || vunbounded[k] != 0;
      }
    }
    for (; n < grid_n; ++n) scalar(n);
    in.row_min_y[m] = lo;
    in.row_max_y[m] = hi;
    in.row_unbounded[m] = unbounded ? 1 : 0;
  }
}

}  // namespace vorlen::VORLEN_ISA_NS

#include "base/isa_end.h"
