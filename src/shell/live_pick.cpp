/*
 * Finds the layout point that a pixel shows by casting a ray through it. Both pick functions
 * rebuild the camera and viewport of the drawn frame, turn the pixel centre into normalised device
 * coordinates and pass them to CastRay. CastRay inverts the transform, clips the ray to the
 * window's rectangle, walks along it until it is at or under the structure's top, and refines that
 * crossing by halving. The framing here has to stay in step with the one used for drawing, or the
 * ray goes through another spot than the pixel shows. Without rendering in the build both
 * functions return nothing.
 */
#include "shell/live_pick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "section/section.h"

#if VORLEN_HAVE_RENDER
#include "render/camera.h"
#include "render/gpu_mesh_cache.h"
#include "render/scene.h"
#include "shell/live_camera.h"
#endif

namespace vorlen {

#if VORLEN_HAVE_RENDER
namespace {

using Matrix4d = std::array<double, 16>;  // column-major, as the camera's

// The inverse of a 4 x 4 matrix by cofactors; false when it is singular.
bool Invert(const Matrix4& f, Matrix4d& inv) {
  // The products and their differences are taken in double, as the cofactors subtract terms of
  // similar size.
  Matrix4d m;
  for (int i = 0; i < 16; ++i) m[i] = f[i];
  // The cofactors are stored already transposed, so dividing by the determinant is all that
  // remains afterwards.
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
           m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
           m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
           m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
            m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
           m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
           m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
           m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
            m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] +
           m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
           m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
            m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
            m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
           m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] +
           m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] -
            m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] +
            m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // The determinant is the first column of m times the first row of the cofactor matrix, which
  // reuses entries computed above.
  const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Written as a negated comparison so that NaN is refused along with zero. On false, inv holds
  // undivided cofactors and must not be used.
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
  for (double& v : inv) v /= det;
  return true;
}

// Normalised device coordinates back to the meshes' coordinates.
bool Unproject(const Matrix4d& inv, double nx, double ny, double nz, double out[3]) {
  double v[4];
  for (int r = 0; r < 4; ++r) {
    // Column-major: element (r, c) is at c * 4 + r. The input point has w = 1, so the fourth
    // column is added as it is.
    v[r] = inv[r] * nx + inv[4 + r] * ny + inv[8 + r] * nz + inv[12 + r];
  }
  // A w of zero is a point at infinity, which has no coordinates to divide out; NaN fails the test
  // too.
  if (!(std::fabs(v[3]) > 0.0)) return false;
  for (int i = 0; i < 3; ++i) out[i] = v[i] / v[3];
  return true;
}

// The first point where the ray through normalised device point (nx, ny) of `transform`
// (meshes' coordinates to normalised ones) meets the top of the structure.
std::optional<LayoutPoint> CastRay(const StructureSnapshot& snapshot, const Matrix4& transform,
                                   double nx, double ny) {
  Matrix4d inverse;
  if (!Invert(transform, inverse)) return std::nullopt;
  double a[3], b[3];
  // Depth -1 is the near plane and 1 the far plane, so a + (b - a) * t covers the visible ray for
  // t from 0 to 1.
  if (!Unproject(inverse, nx, ny, -1.0, a) || !Unproject(inverse, nx, ny, 1.0, b)) {
    return std::nullopt;
  }
  const Grid& grid = snapshot.grid;
  // The meshes' frame starts at the first node inside the margins; x0 and y0 lead from there to
  // layout coordinates and are added again to each result.
  const double x0 = grid.NodeX(grid.MarginNodesX());
  const double y0 = grid.NodeY(grid.MarginNodesY());
  // Intervals between the margins times the spacing: 21 nodes with a margin of 2 on either side
  // leave 16 intervals, 8 um at a spacing of 0.5.
  const double sx = (grid.grid_n - 1 - 2 * grid.MarginNodesX()) * static_cast<double>(grid.spacing);
  const double sy = (grid.grid_m - 1 - 2 * grid.MarginNodesY()) * static_cast<double>(grid.spacing);
  // The top of the structure at a point of the meshes' frame, or -infinity where no layer is.
  auto surface = [&](double x, double y) {
    // No finite height is at or below -infinity, so the ray passes on where there is no layer.
    double top = -INFINITY;
    for (const LayerSnapshot& layer : snapshot.layers) {
      const double b = InterpolateHeight(grid, {layer.bottom->data(), layer.bottom->size()}, x0 + x, y0 + y);
      const double t = InterpolateHeight(grid, {layer.top->data(), layer.top->size()}, x0 + x, y0 + y);
      // A layer without thickness at this point does not count, even if its top height is the
      // largest.
      if (t > b) top = std::max(top, t);
    }
    return top;
  };
  // The part of the ray over the window, from the near plane on.
  double t0 = 0.0, t1 = 1.0;
  const double lo[2] = {0.0, 0.0}, hi[2] = {sx, sy};
  // Only x and y are clipped; the height is left to the search below. Each axis narrows [t0, t1]
  // to the part between its two sides.
  for (int i = 0; i < 2; ++i) {
    const double d = b[i] - a[i];
    // A ray running along this axis' sides cannot be divided by d: it is between them for its
    // whole length or not at all.
    if (std::fabs(d) < 1e-12) {
      if (a[i] < lo[i] || a[i] > hi[i]) return std::nullopt;
      continue;
    }
    // With a = -2, b = 8 and sides 0 and 5, the ray is inside from t = 0.2 to t = 0.7. A negative
    // d gives the two in reverse, hence the swap.
    double ta = (lo[i] - a[i]) / d, tb = (hi[i] - a[i]) / d;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  // Also ends here when the x and y ranges do not overlap, which means the ray misses the window.
  if (!(t0 < t1)) return std::nullopt;
  auto at = [&](double t, int i) { return a[i] + (b[i] - a[i]) * t; };
  auto below = [&](double t) { return at(t, 2) <= surface(at(t, 0), at(t, 1)); };
  // Steps of half a node spacing along the ray's run over the window, then halving.
  const double run = std::hypot(at(t1, 0) - at(t0, 0), at(t1, 1) - at(t0, 1), at(t1, 2) - at(t0, 2));
  // A run of 10 um at a spacing of 0.5 gives 10 / 0.25 + 1 = 41 steps. The upper bound limits the
  // work for a very long run.
  const int steps = std::clamp(static_cast<int>(run / (0.5 * grid.spacing)) + 1, 1, 200000);
  // The ray can enter the window through a side, already under the top; the entry point is then
  // the answer, and the search below may assume a start above the surface.
  if (below(t0)) return LayoutPoint{x0 + at(t0, 0), y0 + at(t0, 1)};
  double previous = t0;
  for (int k = 1; k <= steps; ++k) {
    // Computed from k instead of summed up, so rounding does not build up and the last step
    // reaches t1.
    const double t = t0 + (t1 - t0) * k / steps;
    if (!below(t)) {
      previous = t;
      continue;
    }
    // Throughout the halving `above` stays over the top and `under` at or below it. Thirty rounds
    // shrink the step about a billion times.
    double above = previous, under = t;
    for (int i = 0; i < 30; ++i) {
      const double mid = 0.5 * (above + under);
      (below(mid) ? under : above) = mid;
    }
    return LayoutPoint{x0 + at(under, 0), y0 + at(under, 1)};
  }
  // The ray crossed the window without coming down to a layer.
  return std::nullopt;
}


}  // namespace

// Repeats the live drawer's framing, then casts through the whole frame: FrameFillingTransform
// already accounts for the fitted viewport, so the pixel is scaled by the full width and height.
// In a frame 800 wide, px = 0 becomes 1 / 800 - 1 = -0.99875.
std::optional<LayoutPoint> PickStructurePoint(const StructureSnapshot& snapshot,
                                              const LiveViewOptions& options,
                                              const ViewState& view, int width, int height,
                                              double text_scale, double px, double py) {
  if (width <= 0 || height <= 0 || snapshot.layers.empty()) return std::nullopt;
  // The framing of LiveDrawer: the legend's column, the fitted viewport, the whole frame.
  ViewOptions drawn;
  drawn.window_dx = static_cast<float>(options.window_dx);
  drawn.window_dy = static_cast<float>(options.window_dy);
  drawn.show_heights = options.show_heights;
  drawn.show_legend = options.show_legend;
  drawn.fill_frame = true;
  drawn.text_scale = static_cast<float>(text_scale);
  // The legend's width depends on the options set above, so they are filled in first; the camera
  // then gets the remaining width, as when drawing.
  const int legend = LegendColumnWidth(drawn, width);
  const Camera camera = BuildCamera(LiveCameraParams(options.window_dx, options.window_dy,
                                                     HighestCover(snapshot), options.camera_angle,
                                                     view, width - legend, height));
  const SceneViewport fitted = FitSceneViewport(width, height, legend, camera.aspect,
                                                options.show_heights, drawn.text_scale);
  // Pixel centres; the frame's rows count from the top, normalised y from the bottom.
  return CastRay(snapshot, FrameFillingTransform(camera.transform, fitted, width, height),
                 2.0 * (px + 0.5) / width - 1.0, 1.0 - 2.0 * (py + 0.5) / height);
}

// Unlike the live pick, the camera's transform is used as it is, so the pixel is scaled within the
// fitted viewport and not the whole frame.
std::optional<LayoutPoint> PickPicturePoint(const StructureSnapshot& snapshot,
                                            const LiveViewOptions& options, int width, int height,
                                            double px, double py) {
  if (width <= 0 || height <= 0 || snapshot.layers.empty()) return std::nullopt;
  // The framing of the stored pictures: the file's camera in the viewport the legend and
  // the height labels leave.
  ViewOptions drawn;
  // fill_frame and text_scale keep their defaults here, unlike in the live pick.
  drawn.window_dx = static_cast<float>(options.window_dx);
  drawn.window_dy = static_cast<float>(options.window_dy);
  drawn.show_heights = options.show_heights;
  drawn.show_legend = options.show_legend;
  const Camera camera = SetupCamera(options.window_dx, options.window_dy, HighestCover(snapshot),
                                    options.camera_angle);
  const SceneViewport fitted =
      FitSceneViewport(width, height, LegendColumnWidth(drawn, width), camera.aspect,
                       options.show_heights);
  // Both sizes are divisors below.
  if (fitted.width <= 0 || fitted.height <= 0) return std::nullopt;
  // In a picture 600 high, the top row py = 0 lies at 599.5 from the bottom.
  const double gl_y = height - (py + 0.5);  // the viewport counts from the bottom row
  return CastRay(snapshot, camera.transform, 2.0 * (px + 0.5 - fitted.x) / fitted.width - 1.0,
                 2.0 * (gl_y - fitted.y) / fitted.height - 1.0);
}

#else

// Same signatures as above, so callers compile unchanged in a build without rendering.
std::optional<LayoutPoint> PickStructurePoint(const StructureSnapshot&, const LiveViewOptions&,
                                              const ViewState&, int, int, double, double, double) {
  return std::nullopt;
}
std::optional<LayoutPoint> PickPicturePoint(const StructureSnapshot&, const LiveViewOptions&, int,
                                            int, double, double) {
  return std::nullopt;
}

#endif

}  // namespace vorlen
