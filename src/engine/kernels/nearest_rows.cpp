// The passes of the exact distance transform, built once per instruction set: per column
// the distance to the nearest node of the set in that column, then per row the lower
// envelope of the parabolas (n - q)² + column(q)².

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/kernels/nearest_kernels.h"

// The code below is built for the instruction set of this instance.
#include "base/isa_begin.h"

namespace vorlen::VORLEN_ISA_NS {

// Rows are read contiguously over the block of columns; the running distance of each
// column is carried from row to row.
void NearestInColumns(const std::uint8_t* mask, bool target_set, std::int32_t grid_n,
                      std::int32_t grid_m, std::int32_t n_begin, std::int32_t n_end,
                      std::int32_t none, std::int32_t* column) {
  auto is_target = [&](std::size_t i) { return (mask[i] != 0) == target_set; };
  for (std::int32_t n = n_begin; n < n_end; ++n) column[n] = is_target(n) ? 0 : none;
  for (std::int32_t m = 1; m < grid_m; ++m) {
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    for (std::int32_t n = n_begin; n < n_end; ++n) {
      const std::int32_t carried = std::min(column[row - grid_n + n] + 1, none);
      column[row + n] = is_target(row + n) ? 0 : carried;
    }
  }
  for (std::int32_t m = grid_m - 2; m >= 0; --m) {
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    for (std::int32_t n = n_begin; n < n_end; ++n) {
      column[row + n] = std::min(column[row + n], column[row + grid_n + n] + 1);
    }
  }
}

// The intersections are ratios of integers below 2^53 whose distinct values differ by far
// more than a double's rounding, so every comparison decides as exact arithmetic would.
void NearestInRows(const std::int32_t* column, std::int32_t grid_n, std::int32_t none,
                   std::int32_t m_begin, std::int32_t m_end, std::int32_t* squared) {
  std::vector<std::int32_t> apex(static_cast<std::size_t>(grid_n));
  std::vector<double> bound(static_cast<std::size_t>(grid_n) + 1);
  for (std::int32_t m = m_begin; m < m_end; ++m) {
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    auto f = [&](std::int32_t q) {
      const std::int64_t g = column[row + q];
      return g * g;
    };
    std::int32_t k = -1;
    for (std::int32_t q = 0; q < grid_n; ++q) {
      if (column[row + q] >= none) continue;
      const std::int64_t fq = f(q) + static_cast<std::int64_t>(q) * q;
      double s = -std::numeric_limits<double>::infinity();
      while (k >= 0) {
        const std::int32_t v = apex[k];
        const std::int64_t fv = f(v) + static_cast<std::int64_t>(v) * v;
        s = static_cast<double>(fq - fv) / static_cast<double>(2 * (q - v));
        if (s > bound[k]) break;
        --k;
      }
      ++k;
      apex[k] = q;
      bound[k] = k == 0 ? -std::numeric_limits<double>::infinity() : s;
      bound[k + 1] = std::numeric_limits<double>::infinity();
    }
    std::int32_t j = 0;
    for (std::int32_t n = 0; n < grid_n; ++n) {
      while (bound[j + 1] < n) ++j;
      const std::int64_t dn = n - apex[j];
      squared[row + n] = static_cast<std::int32_t>(dn * dn + f(apex[j]));
    }
  }
}

}  // namespace vorlen::VORLEN_ISA_NS

#include "base/isa_end.h"
