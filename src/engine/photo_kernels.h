#pragma once
// The row loops of the photo step (painting the mask, the majority filter, the edge
// distances), built once per instruction set (kernels/photo_rows.cpp) and picked at run
// time; every instance gives the same bytes.

#include <cstddef>
#include <cstdint>

#include "base/isa_dispatch.h"
#include "engine/layer_ops.h"

namespace vorlen {

namespace photo {

// A mask polygon with the node box it can paint.
struct PolygonRange {
  const MaskPolygon* polygon;
  std::int32_t n_lo, n_hi, m_lo, m_hi;
};

struct PaintInput {
  const PolygonRange* ranges = nullptr;
  std::size_t range_count = 0;
  std::int32_t grid_n = 0;
  float spacing = 0.0f;
  std::uint8_t paint = 0;
  std::uint8_t* mask = nullptr;  // grid_n per row
};

struct MajorityInput {
  const NodeOffset* disc = nullptr;
  std::size_t disc_size = 0;
  const NodeOffset* edge = nullptr;
  std::size_t edge_size = 0;
  std::int32_t grid_n = 0, grid_m = 0;
  std::int32_t inner_begin = 0, inner_end = 0;  // columns where no edge node leaves the row
  const std::uint8_t* raw = nullptr;
  std::uint8_t* kept = nullptr;
};

}  // namespace photo

// Paints the polygons' nodes of rows [row_begin, row_end) with in.paint.
VORLEN_ISA_DECLARE(void, PaintMaskRows,
                   (const photo::PaintInput& in, std::int32_t row_begin, std::int32_t row_end))
// The strict majority of the disc around every node of row m.
VORLEN_ISA_DECLARE(void, MajorityRow, (const photo::MajorityInput& in, std::int32_t m))
// distances[i] = 0 where kept[i] is 0, else the table distance of squared[i], for i in
// [begin, end).
VORLEN_ISA_DECLARE(void, EdgeDistanceRange,
                   (const std::uint8_t* kept, const std::int32_t* squared, float spacing,
                    float* distances, std::size_t begin, std::size_t end))

}  // namespace vorlen
