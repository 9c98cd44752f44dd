// Separable exact distance transform: per column the distance to the nearest target in
// that column, then per row the lower envelope of the parabolas (n - q)² + column(q)²
// (kernels/nearest_rows.cpp).

#include "engine/nearest_node.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "base/large_blocks.h"
#include "base/parallel.h"
#include "engine/kernels/nearest_kernels.h"

namespace vorlen {

KeptArray<std::int32_t> SquaredDistanceToNearest(std::int32_t grid_n, std::int32_t grid_m,
                                                         const std::vector<std::uint8_t>& mask,
                                                         bool target_set) {
  return SquaredDistanceToNearest(grid_n, grid_m, mask.data(), target_set);
}

KeptArray<std::int32_t> SquaredDistanceToNearest(std::int32_t grid_n, std::int32_t grid_m,
                                                         const std::uint8_t* mask,
                                                         bool target_set) {
  const std::size_t count = static_cast<std::size_t>(grid_n) * grid_m;
  auto is_target = [&](std::size_t i) { return (mask[i] != 0) == target_set; };
  std::size_t first = 0;
  while (first < count && !is_target(first)) ++first;
  if (first == count) return nullptr;
  // The result is not cleared first: phase 2 writes every entry of its own rows, so no
  // serial pass has to touch the pages first.
  KeptArray<std::int32_t> squared = MakeKeptArray<std::int32_t>(count);

  // Phase 1, in blocks of columns so that rows are read contiguously.
  const std::int32_t none = grid_n + grid_m + 1;
  ScratchArray<std::int32_t> column(count);
  constexpr std::int32_t kColumnBlock = 64;
  const std::int32_t blocks = (grid_n + kColumnBlock - 1) / kColumnBlock;
  ParallelFor(0, blocks, [&](std::int64_t b) {
    const auto n0 = static_cast<std::int32_t>(b * kColumnBlock);
    const std::int32_t n1 = std::min(grid_n, n0 + kColumnBlock);
    VORLEN_ISA_CALL(NearestInColumns,
                    (mask, target_set, grid_n, grid_m, n0, n1, none, column.data()));
  });

  // Phase 2. Every row has a finite column value: some column holds a target. A few blocks
  // of rows per thread, taken by whichever thread is free.
  ParallelForBlocks(grid_m, std::min<std::int64_t>(4 * std::int64_t{ThreadCount()}, grid_m),
                    [&](std::int64_t begin, std::int64_t end) {
                      VORLEN_ISA_CALL(
                          NearestInRows,
                          (column.data(), grid_n, none, static_cast<std::int32_t>(begin),
                           static_cast<std::int32_t>(end), squared.get()));
                    });
  return squared;
}

}  // namespace vorlen
