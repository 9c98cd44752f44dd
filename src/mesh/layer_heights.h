#pragma once
// What a layer mesh is built from: a layer's two height fields over the whole grid and the
// window of nodes that is drawn. The window's first node is the mesh's origin.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/grid.h"
#include "engine/structure_snapshot.h"

namespace vorlen {

// Heights in micrometres, node (n, m) at m * grid_n + n. Where top equals bottom the layer
// is absent at that node.
struct LayerHeights {
  std::span<const float> bottom;
  std::span<const float> top;
  float alpha = 1.0f;  // the merged mesh merges a see-through layer's faces differently

  bool Empty(std::size_t node) const { return top[node] - bottom[node] == 0.0f; }
};

LayerHeights HeightsOf(const LayerSnapshot& layer);

// The drawn part of a grid: columns [mx, grid_n - mx) by rows [my, grid_m - my).
struct NodeWindow {
  std::int32_t grid_n = 0;
  std::int32_t grid_m = 0;
  float spacing = 0.0f;
  std::int32_t mx = 0;  // margins in nodes
  std::int32_t my = 0;

  std::int32_t Columns() const { return grid_n - 2 * mx; }
  std::int32_t Rows() const { return grid_m - 2 * my; }
  // Grid index of inner node (r, c).
  std::size_t Node(std::int32_t r, std::int32_t c) const {
    return static_cast<std::size_t>(my + r) * static_cast<std::size_t>(grid_n) +
           static_cast<std::size_t>(mx + c);
  }
};

NodeWindow NodeWindowOf(const Grid& grid);

}  // namespace vorlen
