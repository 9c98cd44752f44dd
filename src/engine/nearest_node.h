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
#include <vector>

namespace vorlen {

// squared[i] = min over nodes j with target[j] != 0 of (n_i - n_j)² + (m_i - m_j)².
// Returns false, leaving squared untouched, when no node is a target.
bool SquaredDistanceToNearest(std::int32_t grid_n, std::int32_t grid_m,
                              const std::vector<std::uint8_t>& target,
                              std::vector<std::int32_t>& squared);

// The table's distance of a squared node distance (the formula of the offset table).
inline float OffsetTableDistance(std::int32_t squared, float spacing) {
  return std::sqrt(static_cast<float>(squared)) * spacing;
}

}  // namespace vorlen
