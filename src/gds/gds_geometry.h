#pragma once
// Points and boxes of the layout, in database units.

#include <cstdint>
#include <limits>

namespace vorlen {

struct GdsPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const GdsPoint&) const = default;
};

// A point as the stream format holds it; the database keeps the points of most
// boundaries in this form, half the memory of a GdsPoint.
struct GdsPoint32 {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const GdsPoint32&) const = default;
};

// The empty box holds the 32-bit extremes the wrong way round.
struct GdsBox {
  std::int64_t min_x = std::numeric_limits<std::int32_t>::max();
  std::int64_t min_y = std::numeric_limits<std::int32_t>::max();
  std::int64_t max_x = std::numeric_limits<std::int32_t>::min();
  std::int64_t max_y = std::numeric_limits<std::int32_t>::min();
  bool operator==(const GdsBox&) const = default;
};

}  // namespace vorlen
