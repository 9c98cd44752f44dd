#pragma once
// The node grid of one run: node counts, spacing, origin and the window's margins. Node
// (n, m), 0 <= n < grid_n along x and 0 <= m < grid_m along y, stands at layout point
// (grid_x0 + n * spacing, grid_y0 + m * spacing) and has index m * grid_n + n.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vorlen {

struct Grid {
  std::int32_t grid_n = 0;  // nodes along x
  std::int32_t grid_m = 0;  // nodes along y
  float spacing = 0.0f;     // micrometres
  float grid_x0 = 0.0f;     // layout position of node (0, 0), micrometres
  float grid_y0 = 0.0f;
  float grid_width = 0.0f;   // (grid_n - 1) * spacing
  float grid_length = 0.0f;  // (grid_m - 1) * spacing
  float margin_x = 0.0f;     // the window's lower-left corner in grid coordinates
  float margin_y = 0.0f;

  std::int32_t NodeCount() const { return grid_n * grid_m; }
  std::size_t Index(std::int32_t n, std::int32_t m) const {
    return static_cast<std::size_t>(m) * static_cast<std::size_t>(grid_n) +
           static_cast<std::size_t>(n);
  }
  // Layout position of a node column or row, micrometres.
  float NodeX(std::int32_t n) const { return grid_x0 + static_cast<float>(n) * spacing; }
  float NodeY(std::int32_t m) const { return grid_y0 + static_cast<float>(m) * spacing; }
  // The window's margins in nodes: trunc(margin / spacing) in single precision. The drawn
  // window is columns [mx, grid_n - mx) by rows [my, grid_m - my).
  std::int32_t MarginNodesX() const { return static_cast<std::int32_t>(margin_x / spacing); }
  std::int32_t MarginNodesY() const { return static_cast<std::int32_t>(margin_y / spacing); }
};

}  // namespace vorlen
