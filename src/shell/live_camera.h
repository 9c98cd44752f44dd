#pragma once
// The live view's camera: the process file's camera, turned about the vertical axis
// through the window's centre, raised or lowered about the point it looks at, zoomed by
// narrowing the field and shifted in the picture's plane, for a drawing area of any shape.

#include "render/camera.h"
#include "shell/view_navigation.h"

namespace vorlen {

// s, d: the window's width and depth, z its highest cover height (micrometres);
// file_angle the process file's camera angle; width x height the area in pixels.
CameraParams LiveCameraParams(double s, double d, double z, double file_angle,
                              const ViewState& view, int width, int height);

}  // namespace vorlen
