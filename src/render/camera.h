#pragma once
// The camera of every picture and of the live view. A camera is built from a few
// parameters: the point it looks at, its distance from it, its azimuth and elevation about
// that point and its field of view. The pictures' camera (DefaultCameraParams) stands in
// front of the window's front edge (y = 0), raised by the process file's camera angle,
// with a perspective fitted so the whole window fills the picture.
// Coordinates are the meshes': micrometres, x across (0 … S), y into the window (0 … D),
// z up. Matrices are column-major.

#include <array>
#include <cstdint>

#include "render/view_state.h"

namespace vorlen {

using Matrix4 = std::array<float, 16>;

struct CameraParams {
  float target[3] = {0.0f, 0.0f, 0.0f};  // the point looked at, on the axis of the picture
  double distance = 1.0;                 // eye to target, micrometres
  // Degrees about the vertical axis: 0 looks along +y (the window's front edge nearest),
  // positive turns the structure counter-clockwise as seen from above.
  double azimuth = 0.0;
  // Degrees of the line of sight above the horizon, 0 … 90: not a view's elevation, which
  // is on the file's scale (render/view_state.h; LineOfSightElevation turns one into this).
  double elevation = 30.0;
  double field_of_view = 30.0;  // vertical, degrees
  // Horizontal field angle / vertical field angle (angles, not tangents): the picture's
  // shape, width / height.
  double aspect = 2.0;
  float near_plane = 0.1f;  // micrometres from the eye
  float far_plane = 100.0f;
};

struct Camera {
  double aspect = 1.0;  // horizontal field angle / vertical field angle (angles, not tangents)
  double azimuth = 0.0;  // degrees, as in CameraParams (the light turns with it)
  Matrix4 transform{};  // projection × view
  Matrix4 view{};
  Matrix4 projection{};
  float eye[3] = {0.0f, 0.0f, 0.0f};
  float up[3] = {0.0f, 0.0f, 0.0f};
  float target[3] = {0.0f, 0.0f, 0.0f};
};

// Right-handed look-at; zero-length directions stay zero instead of dividing by zero.
Matrix4 LookAt(const float eye[3], const float target[3], const float up[3]);

// The pictures' camera for a window s wide and d deep whose highest cover height is z,
// raised by angle degrees.
CameraParams DefaultCameraParams(double s, double d, double z, double angle);

// The eye on its sphere about the target, the up direction in the vertical plane through
// the line of sight (so a camera looking straight down keeps its heading), the view and
// the perspective. BuildCamera(DefaultCameraParams(...)) gives the pictures' matrices.
Camera BuildCamera(const CameraParams& params);

// BuildCamera(DefaultCameraParams(s, d, z, angle)).
Camera SetupCamera(double s, double d, double z, double angle);

// A view of the same window from another direction (render/view_state.h): looking at the
// window's centre, turned by view.azimuth degrees about the vertical axis through it, the
// line of sight raised as view.elevation says on the file's scale (file_angle), the field
// fitted so the whole window shows, zoomed by view.zoom (2 shows half the width) and
// shifted by the view's pan as the live view shifts it. The file's camera
// (IsDefaultView(view, file_angle)) is exactly DefaultCameraParams(s, d, z, file_angle).
CameraParams ViewCameraParams(double s, double d, double z, double file_angle,
                              const ViewState& view);

// A view's elevation (on the file's scale, held to 0 … 90) as the line of sight's degrees
// above the horizon: 0 and 90 are themselves, file_angle gives the default camera's line
// of sight (default_elevation), linear in between.
double LineOfSightElevation(double elevation, double file_angle, double default_elevation);

// Height in pixels of one legend row: the picture is made tall enough for all of them.
inline constexpr std::int32_t kLegendRow = 36;

// Picture height for a capture width pixels wide: trunc(width / aspect), raised to
// live_layers × kLegendRow when the legend is shown so that every legend row fits. A camera
// that cannot draw (CameraCanDraw) gets half the width.
int PictureHeight(int width, double aspect, bool show_legend, int live_layers);

// A pixel count truncated toward zero and held to 0 … kMaxPixels: NaN, infinities and values
// beyond the int range would make the conversion undefined.
inline constexpr std::int32_t kMaxPixels = 1 << 24;
std::int32_t TruncatedPixels(double v);

// False when a structure's size (a window of 1e-30 um, heights of 1e35 um) leaves the
// camera without a finite, positive picture shape or with non-finite matrices: nothing of
// the structure can be placed in a picture.
bool CameraCanDraw(const Camera& camera);

}  // namespace vorlen
