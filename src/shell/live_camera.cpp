#include "shell/live_camera.h"

#include <algorithm>
#include <cmath>

namespace vorlen {

namespace {
constexpr double kPi = 3.14159265358979323846;
double Radians(double degrees) { return degrees * kPi / 180.0; }
double Degrees(double radians) { return radians * 180.0 / kPi; }

}  // namespace

CameraParams LiveCameraParams(double s, double d, double z, double file_angle,
                              const ViewState& view, int width, int height) {
  CameraParams p = DefaultCameraParams(s, d, z, file_angle);
  const double area = height > 0 ? static_cast<double>(width) / height : p.aspect;
  // The same horizontal field on an area of another shape; a narrower one opens the
  // vertical field so that the window still fits across.
  double half = std::tan(Radians(p.field_of_view) * 0.5);
  if (area < p.aspect) half *= p.aspect / area;
  p.aspect = area;
  const double half_width = p.distance * half * area;  // at the target, before the zoom
  p.field_of_view = Degrees(2.0 * std::atan(half / std::max(view.zoom, 1e-6)));

  // Turn the looked-at point about the window's centre as the eye goes round.
  const double a = Radians(view.azimuth);
  const double cx = s * 0.5, cy = d * 0.5;
  const double tx = p.target[0] - cx, ty = p.target[1] - cy;
  p.target[0] = static_cast<float>(cx + tx * std::cos(a) + ty * std::sin(a));
  p.target[1] = static_cast<float>(cy - tx * std::sin(a) + ty * std::cos(a));
  p.azimuth = view.azimuth;
  p.elevation = LineOfSightElevation(view.elevation, file_angle, p.elevation);

  // The shift, along the picture's right and up directions.
  const Camera turned = BuildCamera(p);
  const double shift_right = view.pan_right * half_width;
  const double shift_up = view.pan_up * half_width;
  for (int k = 0; k < 3; ++k) {
    // Rows 0 and 1 of the view matrix (column-major) are the picture's right and up.
    const double right = turned.view[static_cast<std::size_t>(k * 4 + 0)];
    const double up = turned.view[static_cast<std::size_t>(k * 4 + 1)];
    p.target[k] = static_cast<float>(p.target[k] + shift_right * right + shift_up * up);
  }
  // Depth range for any direction: the window's box seen from the eye, however turned.
  const double reach = std::sqrt(s * s + d * d + z * z) +
                       std::hypot(shift_right, shift_up);
  p.near_plane = static_cast<float>(std::max(p.distance * 0.01, p.distance - reach));
  p.far_plane = static_cast<float>(p.distance + reach);
  return p;
}

}  // namespace vorlen
