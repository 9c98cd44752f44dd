// The scans of the gap filling, built once per instruction set. The counts and masks are
// integer work the compiler spreads over the vector registers; the ray pass is scalar
// float arithmetic, the same on every set.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/kernels/offset_kernels.h"

// The code below is built for the instruction set of this instance.
#include "base/isa_begin.h"

namespace vorlen::VORLEN_ISA_NS {

namespace {

// Length between two nodes as the gap filling measures it: y term first, every
// product, difference and square in single precision.
inline float NodeLength(std::int32_t na, std::int32_t ma, std::int32_t nb, std::int32_t mb,
                        float spacing) {
  // Each position is multiplied out and rounded before the subtraction, so the result depends on
  // where the nodes lie as well as on their index difference. Rewriting it as (ma - mb) * spacing
  // could change the last bits, and with them the ties that FillGapRows finds by exact comparison.
  const float dy = static_cast<float>(ma) * spacing - static_cast<float>(mb) * spacing;
  const float dx = static_cast<float>(na) * spacing - static_cast<float>(nb) * spacing;
  return std::sqrt(dy * dy + dx * dx);
}

}  // namespace

// Negative zero compares equal to 0.0f and is counted as unset, while NaN is not counted.
// FillGapRows skips a row on a zero count, so this test has to agree with its own set().
void CountUnsetRows(const float* heights, std::int32_t grid_n, std::int32_t m_begin,
                    std::int32_t m_end, std::int32_t* row_gap) {
  for (std::int32_t m = m_begin; m < m_end; ++m) {
    const float* row = heights + static_cast<std::size_t>(m) * grid_n;
    std::int32_t gaps = 0;
    for (std::int32_t n = 0; n < grid_n; ++n) gaps += row[n] == 0.0f ? 1 : 0;
    row_gap[m] = gaps;
  }
}

void MarkSetNodes(const float* heights, std::uint8_t* mask, std::int64_t begin, std::int64_t end) {
  for (std::int64_t i = begin; i < end; ++i) mask[i] = heights[i] == 0.0f ? 0 : 1;
}

// Two sweeps per column block, each carrying the last set row seen in every column. With set rows
// 1 and 4 in a column of six, above becomes 1, 4, 4, 4, -1, -1 and below becomes -1, -1, 1, 1, 1,
// 4.
void ColumnNeighbours(const float* heights, std::int32_t grid_n, std::int32_t grid_m,
                      std::int32_t n_begin, std::int32_t n_end, std::int32_t* above,
                      std::int32_t* below) {
  std::vector<std::int32_t> next(static_cast<std::size_t>(n_end - n_begin), -1);
  std::int32_t* last = next.data() - n_begin;
  for (std::int32_t m = grid_m - 1; m >= 0; --m) {
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    for (std::int32_t n = n_begin; n < n_end; ++n) {
      // Stored before the node itself is considered, so a set node names its next set neighbour
      // and never itself. FillGapRows relies on this to hop from the first set node to the second.
      above[row + n] = last[n];
      last[n] = heights[row + n] == 0.0f ? last[n] : m;
    }
  }
  std::fill(next.begin(), next.end(), -1);
  for (std::int32_t m = 0; m < grid_m; ++m) {
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    for (std::int32_t n = n_begin; n < n_end; ++n) {
      below[row + n] = last[n];
      last[n] = heights[row + n] == 0.0f ? last[n] : m;
    }
  }
}

// Heights are read from scratch and written to result, so a filled node does not become a source
// for another node in this pass, and the order of rows does not affect the values.
void FillGapRows(const offset::GapInput& in, std::int32_t m_begin, std::int32_t m_end) {
  const std::int32_t grid_n = in.grid_n, grid_m = in.grid_m;
  const float spacing = in.spacing;
  const float* scratch = in.scratch;
  auto set = [&](std::int32_t n, std::int32_t m) {
    return !(scratch[static_cast<std::size_t>(m) * grid_n + n] == 0.0f);  // NaN counts as set
  };
  auto value = [&](std::int32_t n, std::int32_t m) {
    return scratch[static_cast<std::size_t>(m) * grid_n + n];
  };
  std::vector<std::int32_t> left, right;  // column index or -1
  if (in.indexed) {
    left.resize(grid_n);
    right.resize(grid_n);
  }
  for (std::int32_t m = m_begin; m < m_end; ++m) {
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    // Cleared before the early exit, so rows without gaps also get a defined flag; their pending
    // entries are left untouched.
    in.row_pending[m] = 0;
    if (!in.row_gap[m]) {
      if (in.copy_full_rows) std::copy(scratch + row, scratch + row + grid_n, in.result + row);
      continue;
    }
    std::fill(in.pending + row, in.pending + row + grid_n, std::uint8_t{0});
    if (in.indexed) {
      // As in the column tables, the entry is stored before the node is tested, so left[left[n]]
      // is the second set node on that side.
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
      // The step comes before the test, so the starting node is excluded and a second call from P1
      // continues to P2.
      for (n += dn, m += dm; n >= 0 && n < grid_n && m >= 0 && m < grid_m; n += dn, m += dm) {
        if (set(n, m)) return true;
      }
      return false;
    };
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const std::size_t i = row + n;
      if (set(n, m)) {
        in.result[i] = scratch[i];
        continue;
      }
      in.result[i] = 0.0f;
      bool have[4] = {false, false, false, false};
      float ray_value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      float reach[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      // Ray order: +y, -x, -y, +x.
      for (int r = 0; r < 4; ++r) {
        std::int32_t n1 = n, m1 = m, n2 = n, m2 = m;
        bool second = false;
        if (!in.indexed) {
          constexpr std::int32_t kRayDn[4] = {0, -1, 0, 1};
          constexpr std::int32_t kRayDm[4] = {1, 0, -1, 0};
          if (!walk(n1, m1, kRayDn[r], kRayDm[r])) continue;  // no P1
          n2 = n1;
          m2 = m1;
          second = walk(n2, m2, kRayDn[r], kRayDm[r]);
        } else {
          switch (r) {
            case 0:
              m1 = in.above[i];
              if (m1 >= 0) m2 = in.above[static_cast<std::size_t>(m1) * grid_n + n];
              second = m1 >= 0 && m2 >= 0;
              break;
            case 1:
              n1 = left[n];
              if (n1 >= 0) n2 = left[n1];
              second = n1 >= 0 && n2 >= 0;
              break;
            case 2:
              m1 = in.below[i];
              if (m1 >= 0) m2 = in.below[static_cast<std::size_t>(m1) * grid_n + n];
              second = m1 >= 0 && m2 >= 0;
              break;
            default:
              n1 = right[n];
              if (n1 >= 0) n2 = right[n1];
              second = n1 >= 0 && n2 >= 0;
              break;
          }
        }
        // The table lookups report a missing P1 as -1 in the coordinate that varies along the ray;
        // the walking branch has already skipped that case.
        if (n1 < 0 || m1 < 0) continue;  // no P1
        have[r] = true;
        reach[r] = NodeLength(n, m, n1, m1, spacing);
        // With a single set node on the ray there is no slope, so its height is used unchanged.
        if (!second) {
          ray_value[r] = value(n1, m1);
          continue;
        }
        // Extrapolate from P2 through P1 to the node.
        const float s2 = value(n2, m2);
        const float s1 = value(n1, m1);
        const float to_p2 = NodeLength(n, m, n2, m2, spacing);
        const float p1_p2 = NodeLength(n1, m1, n2, m2, spacing);
        // With P1 at distance 1 and height 5, and P2 at distance 3 and height 9, this gives 9 - (3
        // / 2) * (9 - 5) = 3, the straight line continued to the node.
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
          // Only rays exactly as short as the nearest one are averaged: reaches 2, 2 and 5 with
          // values 4, 6 and 100 give 5. The nearest value is copied from reach, not recomputed, so
          // the comparison can be exact.
          if (have[r] && reach[r] == nearest) {
            sum += ray_value[r];
            ++used;
          }
        }
        in.result[i] = sum / static_cast<float>(used);
        continue;
      }
      // Nothing along the axes: left for the table walk.
      in.pending[i] = 1;
      // The flag is needed because an extrapolated height can itself be 0.0, so the result alone
      // does not tell which nodes are still open.
      in.row_pending[m] = 1;
    }
  }
}

}  // namespace vorlen::VORLEN_ISA_NS

#include "base/isa_end.h"
