#pragma once
// Where the live view looks from, as the user has turned, zoomed and panned it away from
// the process file's camera. Kept relative to that camera so it survives browsing to a
// step of another height, and free of any toolkit so the gestures can be tested alone.

namespace vorlen {

struct ViewState {
  double azimuth = 0.0;    // degrees about the vertical axis; positive turns the structure
                           // counter-clockwise as seen from above
  double elevation = 0.0;  // degrees above the horizon, 0..90
  double zoom = 1.0;       // factor of the default framing
  // Shift of the looked-at point in the view's own right and up directions, in units of
  // the default view's half width at that point.
  double pan_right = 0.0;
  double pan_up = 0.0;
};

// The process file's camera: azimuth 0, its angle, zoom 1, no shift.
ViewState DefaultViewState(double camera_angle);
bool IsDefaultView(const ViewState& view, double camera_angle);

// Degrees turned per pixel dragged.
inline constexpr double kOrbitDegreesPerPixel = 0.4;

// Left-drag: horizontal motion turns, vertical motion changes the elevation (dragging
// down raises the eye), kept within 0..90 degrees.
ViewState Orbit(ViewState view, double dx_pixels, double dy_pixels);

// Right- or middle-drag in a view of width x height pixels: the structure follows the
// cursor.
ViewState Pan(ViewState view, double dx_pixels, double dy_pixels, int width, int height);

// Wheel: zoom by factor (> 1 nearer) keeping the point under the cursor where it is. The
// cursor is at (x, y) pixels from the top left of a width x height view. Zoom stays within
// 1/20 .. 200.
ViewState ZoomAt(ViewState view, double factor, double x, double y, int width, int height);

// Zoom factor of a wheel turn of `eighths` eighths of a degree (120 per notch).
double WheelZoomFactor(int eighths);

}  // namespace vorlen
