#pragma once
// One material layer: its bottom and top height at every grid node. Where the two are
// equal the layer is absent at that node. The engine's records hold the structure only:
// whatever draws a layer keeps its own state, keyed by the identity of the arrays.

#include <cstdint>
#include <string>

#include "engine/cow_array.h"

namespace vorlen {

struct Layer {
  // All heights 0, empty strings, black, opaque.
  Layer(std::int32_t grid_n, std::int32_t grid_m, float spacing);

  CowArray<float> top;     // micrometres, node (n, m) at Grid::Index(n, m)
  CowArray<float> bottom;  // micrometres
  std::string material;    // etch and release select layers by it
  std::string legend_name;
  bool is_resist = false;
  float color[3] = {0.0f, 0.0f, 0.0f};
  float alpha = 1.0f;
  std::int32_t grid_n = 0;
  std::int32_t grid_m = 0;
  float spacing = 0.0f;
};

}  // namespace vorlen
