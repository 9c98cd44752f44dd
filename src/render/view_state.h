#pragma once
// Where a picture or the live view looks from, relative to the process file's camera: the
// one view of `vorlen run --view`, of the pictures, of the live view and of the window's
// gestures. Plain values (no GL), so the command line and the tests can hold them.
//
// The elevation means the same everywhere: degrees on the process file's scale, 0 … 90.
// 0 is the horizon and 90 straight down; the file's camera angle is the file's own line
// of sight (which, for the pictures' camera standing in front of the window, is not that
// many degrees above the horizon), and the angles between are spread evenly on either
// side. So `--view 0,ANGLE,1` with the file's angle is the file's camera, and dragging
// from it moves the eye evenly up to straight down. LineOfSightElevation (render/camera.h)
// turns it into the line of sight's degrees, the one other meaning (CameraParams').

namespace vorlen {

struct ViewState {
  double azimuth = 0.0;     // degrees about the vertical axis through the window's centre;
                            // positive turns the structure counter-clockwise seen from above
  double elevation = 30.0;  // on the file's scale (above), 0 … 90; 30 is the file's default
  double zoom = 1.0;        // factor of the default framing (> 0): 2 shows half the width
  // Shift of the looked-at point in the view's own right and up directions, in units of
  // the default view's half width at that point.
  double pan_right = 0.0;
  double pan_up = 0.0;
};

// The process file's camera: azimuth 0, its angle, zoom 1, no shift.
inline ViewState DefaultViewState(double camera_angle) {
  ViewState view;
  view.elevation = camera_angle < 0.0 ? 0.0 : camera_angle > 90.0 ? 90.0 : camera_angle;
  return view;
}

// True when `view` is exactly the file's camera (the pictures then are those without a view).
inline bool IsDefaultView(const ViewState& view, double camera_angle) {
  const ViewState d = DefaultViewState(camera_angle);
  return view.azimuth == d.azimuth && view.elevation == d.elevation && view.zoom == d.zoom &&
         view.pan_right == d.pan_right && view.pan_up == d.pan_up;
}

// Below 15 degrees (on the file's scale) the markers of the far edges would lie over the
// structure: only the front edge's are drawn.
inline bool FrontMarkersOnly(const ViewState& view) { return view.elevation < 15.0; }

}  // namespace vorlen
