#pragma once
// The window's gestures on the view (render/view_state.h): turning, zooming and panning it
// away from the process file's camera. Kept relative to that camera so it survives browsing
// to a step of another height, and free of any toolkit so the gestures can be tested alone.

#include "render/view_state.h"

namespace vorlen {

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
