/*
 * Turns mouse drags and wheel turns into a changed copy of a ViewState. Pan and ZoomAt share one
 * scale, a visible half width of 1 / zoom, and return the view as it came when the window has no
 * area.
 */
#include "shell/view_navigation.h"

#include <algorithm>
#include <cmath>

namespace vorlen {

namespace {
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 200.0;
}  // namespace

ViewState Orbit(ViewState view, double dx_pixels, double dy_pixels) {
  // Wraps into -180..180: 170 plus a drag of 50 pixels (20 degrees) gives -170.
  view.azimuth = std::remainder(view.azimuth + dx_pixels * kOrbitDegreesPerPixel, 360.0);
  view.elevation = std::clamp(view.elevation + dy_pixels * kOrbitDegreesPerPixel, 0.0, 90.0);
  return view;
}

ViewState Pan(ViewState view, double dx_pixels, double dy_pixels, int width, int height) {
  if (width < 1 || height < 1) return view;
  const double aspect = static_cast<double>(width) / height;
  // The visible half width at the looked-at point is 1 / zoom in pan units.
  view.pan_right -= 2.0 * dx_pixels / width / view.zoom;
  view.pan_up += 2.0 * dy_pixels / height / (view.zoom * aspect);
  return view;
}

ViewState ZoomAt(ViewState view, double factor, double x, double y, int width, int height) {
  if (width < 1 || height < 1 || !(factor > 0.0)) return view;
  const double zoom = std::clamp(view.zoom * factor, kMinZoom, kMaxZoom);
  const double aspect = static_cast<double>(width) / height;
  // Cursor in normalised device coordinates, up positive.
  const double u = 2.0 * x / width - 1.0;
  const double v = 1.0 - 2.0 * y / height;
  // Half width lost to the clamped zoom, 0 at a limit, so the view does not drift there. From zoom
  // 1 to 2 at u = 0.5, pan_right moves by 0.5 * 0.5 = 0.25.
  const double shrink = 1.0 / view.zoom - 1.0 / zoom;
  view.pan_right += u * shrink;
  view.pan_up += v * shrink / aspect;
  view.zoom = zoom;
  return view;
}

double WheelZoomFactor(int eighths) { return std::pow(1.1, eighths / 120.0); }

}  // namespace vorlen
