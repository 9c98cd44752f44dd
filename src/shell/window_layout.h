#pragma once
// The main window's geometry as arithmetic, so that it is tested without a screen.

#include <cstdint>

namespace vorlen {

struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// 1200 x 800, or the screen when it is smaller, centred (whole numbers).
WindowGeometry MainWindowGeometry(std::int32_t screen_width, std::int32_t screen_height);

// The client area below the menu bar, client_height high, holds the render area on
// top (trunc(client_height * 0.6) in single precision), the message panel and the
// status bar at the bottom.
struct ClientLayout {
  std::int32_t render_height = 0;
  std::int32_t panel_height = 0;
};
ClientLayout LayoutClient(std::int32_t client_height, std::int32_t status_bar_height);

}  // namespace vorlen
