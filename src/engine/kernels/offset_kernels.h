#pragma once
// The loops of the surface offset (offset_surface.cpp), built once per instruction set and
// picked at run time: node normals and moved nodes (normals_rows.cpp), the resampling of
// the moved triangles (resample_rows.cpp), and the scans of the gap filling
// (offset_gaps.cpp). Every instance does the arithmetic of the scalar formulas below in the
// same order, lane by lane, so all of them give the same bits.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/isa_dispatch.h"
#include "base/vec3.h"
#include "engine/layer_stack.h"

// Its inline functions are shared by every instance, so they must keep the baseline target.
#ifdef VORLEN_ISA_NS
#error "include this header before base/isa_begin.h"
#endif

namespace vorlen::offset {

// The unit normal of the eight-triangle fan around node (n, m), for any node of the grid.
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

// The moved nodes (one array per coordinate) and, per node row, the smallest and largest
// finite moved y, and whether some moved y is not finite.
struct MoveInput {
  const float* surface = nullptr;
  std::int32_t grid_n = 0, grid_m = 0;
  float spacing = 0.0f;
  float lateral = 0.0f, distance = 0.0f;
  float* x = nullptr;
  float* y = nullptr;
  float* z = nullptr;
  float* row_min_y = nullptr;
  float* row_max_y = nullptr;
  std::uint8_t* row_unbounded = nullptr;
};

// What a band of node rows resamples: every triangle of the cell rows whose node-row bound
// [cell_row_lo, cell_row_hi] meets the band, in the serial triangle order.
struct ResampleInput {
  const float* x = nullptr;  // the moved nodes
  const float* y = nullptr;
  const float* z = nullptr;
  const std::int32_t* cell_row_lo = nullptr;  // grid_m - 1 entries
  const std::int32_t* cell_row_hi = nullptr;
  std::int32_t grid_n = 0, grid_m = 0;
  float spacing = 0.0f;
  bool keep_larger = true;            // growth; false: a cut keeps the smaller height
  float* heights = nullptr;           // the scratch heights, 0.0 = none yet
  std::int32_t* row_unset = nullptr;  // per node row: the nodes left at 0.0
};

// The per-node ray pass of the gap filling over the rows that have unset nodes.
struct GapInput {
  const float* scratch = nullptr;
  std::int32_t grid_n = 0, grid_m = 0;
  float spacing = 0.0f;
  const std::int32_t* row_gap = nullptr;  // unset nodes per row
  // With indexed set: per node the row of the nearest set node above and below it in its
  // column, or -1.
  const std::int32_t* above = nullptr;
  const std::int32_t* below = nullptr;
  bool indexed = false;
  float* result = nullptr;
  // Written for every row of the pass: per row whether some node is left for the table
  // walk, and in the rows that have unset nodes, per node whether it is.
  std::uint8_t* pending = nullptr;
  std::uint8_t* row_pending = nullptr;
  bool copy_full_rows = true;  // false: result already holds the rows without unset nodes
};

}  // namespace vorlen::offset

namespace vorlen {

// NodeNormals of rows [m_begin, m_end): three floats per node into normals.
VORLEN_ISA_DECLARE(void, NormalRows,
                   (std::int32_t grid_n, std::int32_t grid_m, float spacing, const float* surface,
                    float* normals, std::int32_t m_begin, std::int32_t m_end))
// The moved nodes of rows [m_begin, m_end) with their row bounds.
VORLEN_ISA_DECLARE(void, MoveNodeRows,
                   (const offset::MoveInput& in, std::int32_t m_begin, std::int32_t m_end))
// Clears heights in rows [row_begin, row_end) and resamples every triangle into them.
// Returns the number of nodes in those rows that stay 0.0, and writes it per row.
VORLEN_ISA_DECLARE(std::int64_t, ResampleRows,
                   (const offset::ResampleInput& in, std::int32_t row_begin, std::int32_t row_end))
// Per row of [m_begin, m_end) the number of nodes whose height is 0.0.
VORLEN_ISA_DECLARE(void, CountUnsetRows,
                   (const float* heights, std::int32_t grid_n, std::int32_t m_begin,
                    std::int32_t m_end, std::int32_t* row_gap))
// For columns [n_begin, n_end): the row of the nearest set node above (higher m) and below
// each node in its column, or -1.
VORLEN_ISA_DECLARE(void, ColumnNeighbours,
                   (const float* heights, std::int32_t grid_n, std::int32_t grid_m,
                    std::int32_t n_begin, std::int32_t n_end, std::int32_t* above,
                    std::int32_t* below))
// The ray pass of the gap filling for rows [m_begin, m_end).
VORLEN_ISA_DECLARE(void, FillGapRows,
                   (const offset::GapInput& in, std::int32_t m_begin, std::int32_t m_end))
// mask[i] = 1 where heights[i] is not 0.0 (NaN included), 0 elsewhere, for i in [begin, end).
VORLEN_ISA_DECLARE(void, MarkSetNodes,
                   (const float* heights, std::uint8_t* mask, std::int64_t begin, std::int64_t end))

}  // namespace vorlen
