#pragma once
// Exact squared node distances to the nearest node of a set, for the steps that search
// the sorted offset table for "the first entry that reaches such a node".
//
// The table's distance is sqrt(float(dn² + dm²)) × spacing, which never decreases as
// dn² + dm² grows (the integers are exact as floats on every grid we allow). So the first
// hit of a table scan lies at the float distance of the smallest squared node distance,
// which a Euclidean distance transform gives in linear time.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/large_blocks.h"

namespace vorlen {

// The nodes of the set: those whose mask byte is non-zero when target_set is true, zero
// when it is false. Returns the array of grid_n x grid_m squared distances
// squared[i] = min over nodes j of the set of (n_i - n_j)² + (m_i - m_j)², or nullptr
// when the set is empty.
KeptArray<std::int32_t> SquaredDistanceToNearest(std::int32_t grid_n, std::int32_t grid_m,
                                                         const std::vector<std::uint8_t>& mask,
                                                         bool target_set);
// The same over a mask of grid_n x grid_m bytes.
KeptArray<std::int32_t> SquaredDistanceToNearest(std::int32_t grid_n, std::int32_t grid_m,
                                                         const std::uint8_t* mask, bool target_set);

// The table's distance of a squared node distance (the formula of the offset table; the
// table itself and everything that must agree with it use this one function).
inline float OffsetTableDistance(std::int64_t squared, float spacing) {
  return std::sqrt(static_cast<float>(squared)) * spacing;
}

}  // namespace vorlen
