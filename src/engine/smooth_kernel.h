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

// The sliding sums of a group of neighbouring rows run side by side, one lane per row, in
// vectors of doubles: every lane still does its own row's additions in the serial order, so
// the result is the same bit for bit as one row at a time, whatever the group. Each
// instruction set's vector holds SlideVectorRows() rows; a group is one to four vectors,
// at most kMaxLanes rows.
constexpr std::int64_t kMaxLanes = 64;
constexpr std::int64_t kMaxGroupVectors = 4;

// A group of rows: rows first .. first + vectors * SlideVectorRows() - 1 (those in the grid).
struct RowGroup {
  std::int64_t first = 0;
  std::int64_t vectors = 0;
};

// The groups of rows [0, rows) for `threads` threads, `vector_rows` rows a vector, in the
// order they are to be handed out. Wide groups go first, as many as share out evenly among
// the threads; the vectors left over are cut into groups as narrow as it takes for every
// thread to get a share, so that no thread ends a third wide group while the others wait
// (32 groups of 32 rows on 15 threads would take three rounds for 2.1 rounds of work).
std::vector<RowGroup> PlanRowGroups(std::int64_t rows, std::int64_t vector_rows, std::int64_t threads);

// The layer's tops as doubles, transposed so that the same node column of neighbouring
// rows is contiguous: column c (node n = c - 1) holds rows -kMaxLanes .. grid_m + kMaxLanes
// - 1. Columns 0 and grid_n + 1 and the rows outside the grid are +0.0. A node outside the
// grid then reads +0.0 instead of being skipped, which leaves the sum unchanged: the
// running sum starts at +0.0 and can never become -0.0 (in round-to-nearest, x + y is -0.0
// only when both are -0.0, x - y only when x is -0.0 and y is +0.0), and s + 0.0 = s - 0.0
// = s for every other s.
struct SlideInput {
  const double* columns = nullptr;  // points at row 0 of column 0
  std::int64_t stride = 0;          // doubles per column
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

}  // namespace vorlen::smooth

namespace vorlen {

// Rows per vector of the instruction set's kernel.
VORLEN_ISA_DECLARE(std::int64_t, SlideVectorRows, ())
// The sums of the rows first .. first + vectors * SlideVectorRows() - 1 that lie in the
// grid (vectors 1 .. kMaxGroupVectors), written into in.top.
VORLEN_ISA_DECLARE(void, SlideRows,
                   (const smooth::SlideInput& in, std::int64_t first, std::int64_t vectors))

}  // namespace vorlen
