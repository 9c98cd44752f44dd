#pragma once
// What the sliding disc sums of SmoothTop work on. The sums themselves are plain vector
// code that every instruction set runs with the same results bit for bit; they are built
// once per set (kernels/smooth_groups.cpp) and picked at run time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/isa_dispatch.h"
#include "engine/layer_ops.h"

namespace vorlen::smooth {

// The sliding sums of a group of kLanes neighbouring rows run side by side, one lane per
// row, in vectors of four doubles: every lane still does its own row's additions in the
// serial order, so the result is the same bit for bit as one row at a time.
constexpr std::int64_t kLanes = 16;
constexpr std::int64_t kVectors = kLanes / 4;
typedef double Double4 __attribute__((vector_size(32), aligned(8)));

// The layer's tops as doubles, transposed so that the same node column of neighbouring
// rows is contiguous: column c (node n = c - 1) holds rows -kLanes .. grid_m + kLanes - 1.
// Columns 0 and grid_n + 1 and the rows outside the grid are +0.0. A node outside the grid
// then reads +0.0 instead of being skipped, which leaves the sum unchanged: the running
// sum starts at +0.0 and can never become -0.0 (in round-to-nearest, x + y is -0.0 only
// when both are -0.0, x - y only when x is -0.0 and y is +0.0), and s + 0.0 = s - 0.0 = s
// for every other s.
struct SlideInput {
  const float* columns = nullptr;  // points at row 0 of column 0
  std::int64_t stride = 0;         // doubles per column
  std::int64_t gn = 0, gm = 0;
  std::int64_t inner_lo = 1, inner_hi = 0;  // columns where every edge node lies in the row
  const NodeOffset* first_disc = nullptr;   // disc offsets with 0 <= dn < grid_n
  std::int64_t first_disc_size = 0;
  const NodeOffset* edge = nullptr;
  std::int64_t edge_size = 0;
  std::int64_t min_b = 0;                // smallest row offset of the disc and edge lists
  std::int64_t b_count = 0;              // row offsets min_b .. min_b + b_count - 1
  const std::int32_t* prefix = nullptr;  // per column n: b_count + 1 running counts
  const float* bottom = nullptr;
  float* top = nullptr;
};

// Offset into a column of the first of the group's rows at row offset b; a group that
// lies wholly outside the grid at that offset reads the zero rows below row 0.
inline std::int64_t GroupRow(const SlideInput& in, std::int64_t m0, std::int64_t b) {
  const std::int64_t first = m0 + b;
  if (first + kLanes - 1 < 0 || first >= in.gm) return -kLanes;
  return first;
}

inline std::int64_t Column(const SlideInput& in, std::int64_t n) {
  return (n >= 0 && n < in.gn) ? n + 1 : 0;  // column 0 holds zeros
}

typedef float Float4 __attribute__((vector_size(16), aligned(4)));

// Four floats widened to doubles (exactly). Plain vector code: built for AVX it becomes one
// vcvtps2pd, built for the baseline two cvtps2pd, the same doubles either way.
[[gnu::always_inline]] inline void Widen(const float* p, Double4& out) {
  out = __builtin_convertvector(*reinterpret_cast<const Float4*>(p), Double4);
}

// The averages of column n of the group's rows become the new tops (never below the
// bottom).
[[gnu::always_inline]] inline void StoreColumn(const SlideInput& in, std::int64_t m0,
                                               std::int64_t lanes, const std::int64_t* lo,
                                               const std::int64_t* hi, std::int64_t n,
                                               const double* sums) {
  const std::int32_t* p = in.prefix + n * (in.b_count + 1);
  for (std::int64_t k = 0; k < lanes; ++k) {
    const std::int64_t count = p[hi[k]] - p[lo[k]];
    const float average = static_cast<float>(sums[k] / static_cast<double>(count));
    const std::size_t i = static_cast<std::size_t>((m0 + k) * in.gn + n);
    in.top[i] = in.bottom[i] > average ? in.bottom[i] : average;
  }
}


}  // namespace vorlen::smooth

namespace vorlen {

// The sums of the groups of rows [g_begin, g_end), written into in.top.
VORLEN_ISA_DECLARE(void, SlideGroups,
                   (const smooth::SlideInput& in, std::int64_t g_begin, std::int64_t g_end))

}  // namespace vorlen
