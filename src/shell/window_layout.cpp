/*
 * Computes the window's centred position and splits its client area, using nothing but the sizes
 * passed in.
 */
#include "shell/window_layout.h"

#include <algorithm>

namespace vorlen {

WindowGeometry MainWindowGeometry(std::int32_t screen_width, std::int32_t screen_height) {
  WindowGeometry geometry;
  geometry.width = std::min<std::int32_t>(1200, screen_width);
  geometry.height = std::min<std::int32_t>(800, screen_height);
  geometry.x = (screen_width - geometry.width) / 2;
  geometry.y = (screen_height - geometry.height) / 2;
  return geometry;
}

ClientLayout LayoutClient(std::int32_t client_height, std::int32_t status_bar_height) {
  ClientLayout layout;
  layout.render_height = static_cast<std::int32_t>(static_cast<float>(client_height) * 0.6f);
  // A height of 1000 with a bar of 20 gives 600 and 380. At 40 the render area takes 24 and the
  // remainder would be -4, so the panel gets 0.
  layout.panel_height = std::max(0, client_height - status_bar_height - layout.render_height);
  return layout;
}

}  // namespace vorlen
