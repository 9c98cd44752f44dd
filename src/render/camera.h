#pragma once
// The camera of every picture: in front of the window's front edge (y = 0), raised by the
// camera angle, with a perspective fitted so the whole window fills the picture.
// Coordinates are the meshes': micrometres, x across (0 … S), y into the window (0 … D),
// z up. Matrices are column-major.

#include <array>
#include <cstdint>

namespace vorlen {

using Matrix4 = std::array<float, 16>;

struct Camera {
  double aspect = 1.0;  // horizontal field angle / vertical field angle (angles, not tangents)
  Matrix4 transform{};  // projection × view
  Matrix4 view{};
  Matrix4 projection{};
  float eye[3] = {0.0f, 0.0f, 0.0f};
  float up[3] = {0.0f, 0.0f, 0.0f};
  float target[3] = {0.0f, 0.0f, 0.0f};
};

// Right-handed look-at; zero-length directions stay zero instead of dividing by zero.
Matrix4 LookAt(const float eye[3], const float target[3], const float up[3]);

// s = window width, d = window depth, z = highest cover height, angle = camera angle in
// degrees.
Camera SetupCamera(double s, double d, double z, double angle);

// Height in pixels of one legend row: the picture is made tall enough for all of them.
inline constexpr std::int32_t kLegendRow = 36;

// Picture height for a 1920-pixel-wide capture: trunc(width / aspect), raised to
// live_layers × kLegendRow when the legend is shown so that every legend row fits.
int PictureHeight(int width, double aspect, bool show_legend, int live_layers);

}  // namespace vorlen
