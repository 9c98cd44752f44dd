#pragma once
// The two passes of SquaredDistanceToNearest (nearest_node.cpp), built once per
// instruction set (nearest_rows.cpp). Both are exact integer work, the same on every set.

#include <cstdint>

#include "base/isa_dispatch.h"

// Its inline functions are shared by every instance, so they must keep the baseline target.
#ifdef VORLEN_ISA_NS
#error "include this header before base/isa_begin.h"
#endif

namespace vorlen {

// For columns [n_begin, n_end): column[i] = the node distance to the nearest node of the
// set in the node's column, capped at none (the set: mask byte non-zero when target_set,
// zero when not).
VORLEN_ISA_DECLARE(void, NearestInColumns,
                   (const std::uint8_t* mask, bool target_set, std::int32_t grid_n,
                    std::int32_t grid_m, std::int32_t n_begin, std::int32_t n_end,
                    std::int32_t none, std::int32_t* column))
// For rows [m_begin, m_end): squared[i] = min over q of (n - q)² + column(q)², over the
// columns q whose value is below none (every row has one).
VORLEN_ISA_DECLARE(void, NearestInRows,
                   (const std::int32_t* column, std::int32_t grid_n, std::int32_t none,
                    std::int32_t m_begin, std::int32_t m_end, std::int32_t* squared))

}  // namespace vorlen
