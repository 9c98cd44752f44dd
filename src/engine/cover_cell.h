#pragma once
// One node of the cover map: which layer is topmost there and how high it reaches.

#include <cstdint>

namespace vorlen {

struct CoverCell {
  std::int32_t layer = 0;  // slot of the topmost layer covering the node
  float height = 0.0f;     // that layer's top at the node

  bool operator==(const CoverCell&) const = default;
};

}  // namespace vorlen
