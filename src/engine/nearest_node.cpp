// Separable exact distance transform: per column the distance to the nearest target in
// that column, then per row the lower envelope of the parabolas (n - q)² + column(q)².

#include "engine/nearest_node.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

#include "base/large_blocks.h"
#include "base/parallel.h"

namespace vorlen {

std::unique_ptr<std::int32_t[]> SquaredDistanceToNearest(std::int32_t grid_n, std::int32_t grid_m,
                                                         const std::vector<std::uint8_t>& mask,
                                                         bool target_set) {
  const std::size_t count = static_cast<std::size_t>(grid_n) * grid_m;
  auto is_target = [&](std::size_t i) { return (mask[i] != 0) == target_set; };
  std::size_t first = 0;
  while (first < count && !is_target(first)) ++first;
  if (first == count) return nullptr;
  // Neither array is cleared first: every entry is written below, inside the parallel
  // loops, so no serial pass has to touch the pages first.
  std::unique_ptr<std::int32_t[]> squared(new std::int32_t[count]);

  // Phase 1, in blocks of columns so that rows are read contiguously.
  const std::int32_t none = grid_n + grid_m + 1;
  ScratchArray<std::int32_t> column(count);
  constexpr std::int32_t kColumnBlock = 64;
  const std::int32_t blocks = (grid_n + kColumnBlock - 1) / kColumnBlock;
  ParallelFor(0, blocks, [&](std::int64_t b) {
    const auto n0 = static_cast<std::int32_t>(b * kColumnBlock);
    const std::int32_t n1 = std::min(grid_n, n0 + kColumnBlock);
    for (std::int32_t n = n0; n < n1; ++n) column[n] = is_target(n) ? 0 : none;
    for (std::int32_t m = 1; m < grid_m; ++m) {
      const std::size_t row = static_cast<std::size_t>(m) * grid_n;
      for (std::int32_t n = n0; n < n1; ++n) {
        column[row + n] = is_target(row + n) ? 0 : std::min(column[row - grid_n + n] + 1, none);
      }
    }
    for (std::int32_t m = grid_m - 2; m >= 0; --m) {
      const std::size_t row = static_cast<std::size_t>(m) * grid_n;
      for (std::int32_t n = n0; n < n1; ++n) {
        column[row + n] = std::min(column[row + n], column[row + grid_n + n] + 1);
      }
    }
  });

  // Phase 2. The intersections are ratios of integers below 2^53 whose distinct values
  // differ by far more than a double's rounding, so every comparison decides as exact
  // arithmetic would. Every row has a finite column value: some column holds a target.
  ParallelFor(0, grid_m, [&](std::int64_t mi) {
    const std::size_t row = static_cast<std::size_t>(mi) * grid_n;
    std::vector<std::int32_t> apex(grid_n);
    std::vector<double> bound(static_cast<std::size_t>(grid_n) + 1);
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
  });
  return squared;
}

}  // namespace vorlen
