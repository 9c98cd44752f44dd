#include "render/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/vec3.h"

namespace vorlen {

namespace {
constexpr double kPi = std::numbers::pi;

float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
Vec3 NormalisedOrZero(Vec3 a) {
  const float length = Length(a);
  if (!(length > 0.0f)) return {0.0f, 0.0f, 0.0f};
  return {a.x / length, a.y / length, a.z / length};
}
// Angle between two directions, single precision.
float AngleBetween(Vec3 a, Vec3 b) { return std::acos(Dot(a, b) / (Length(a) * Length(b))); }

Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 product{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      product[column * 4 + row] = sum;
    }
  }
  return product;
}

// Where the corners of the window's box (0 … s, 0 … d, 0 … z) lie as seen by a camera:
// the tangents of their angles off the line of sight, across and up, and their depths.
struct BoxInView {
  bool seen = false;
  double min_x = 0.0, max_x = 0.0, min_y = 0.0, max_y = 0.0;
  float nearest = 0.0f, farthest = 0.0f;
};

BoxInView ViewOfBox(const Camera& camera, double s, double d, double z) {
  BoxInView box;
  for (const double x : {0.0, s}) {
    for (const double y : {0.0, d}) {
      for (const double h : {0.0, z}) {
        const float corner[3] = {static_cast<float>(x), static_cast<float>(y),
                                 static_cast<float>(h)};
        float eye_space[3];
        for (int row = 0; row < 3; ++row) {
          eye_space[row] = camera.view[0 * 4 + row] * corner[0] +
                           camera.view[1 * 4 + row] * corner[1] +
                           camera.view[2 * 4 + row] * corner[2] + camera.view[3 * 4 + row];
        }
        const float depth = -eye_space[2];
        if (!(depth > 0.0f)) continue;
        const double tx = static_cast<double>(eye_space[0] / depth);
        const double ty = static_cast<double>(eye_space[1] / depth);
        box.min_x = box.seen ? std::min(box.min_x, tx) : tx;
        box.max_x = box.seen ? std::max(box.max_x, tx) : tx;
        box.min_y = box.seen ? std::min(box.min_y, ty) : ty;
        box.max_y = box.seen ? std::max(box.max_y, ty) : ty;
        box.nearest = box.seen ? std::min(box.nearest, depth) : depth;
        box.farthest = box.seen ? std::max(box.farthest, depth) : depth;
        box.seen = true;
      }
    }
  }
  return box;
}

}  // namespace

double LineOfSightElevation(double elevation, double file_angle, double default_elevation) {
  elevation = std::clamp(elevation, 0.0, 90.0);
  if (elevation <= file_angle) {
    return file_angle > 0.0 ? elevation * default_elevation / file_angle : default_elevation;
  }
  if (file_angle >= 90.0) return default_elevation;
  return default_elevation +
         (elevation - file_angle) * (90.0 - default_elevation) / (90.0 - file_angle);
}

Matrix4 LookAt(const float eye_in[3], const float target_in[3], const float up_in[3]) {
  const Vec3 eye{eye_in[0], eye_in[1], eye_in[2]};
  const Vec3 target{target_in[0], target_in[1], target_in[2]};
  const Vec3 up{up_in[0], up_in[1], up_in[2]};
  const Vec3 f = NormalisedOrZero(Sub(target, eye));
  const Vec3 b{-f.x, -f.y, -f.z};
  const Vec3 s = NormalisedOrZero(Cross(up, b));
  const Vec3 u = Cross(b, s);
  return {s.x, u.x, b.x, 0.0f,  //
          s.y, u.y, b.y, 0.0f,  //
          s.z, u.z, b.z, 0.0f,  //
          -Dot(s, eye), -Dot(u, eye), -Dot(b, eye), 1.0f};
}

CameraParams DefaultCameraParams(double s, double d, double z, double angle) {
  const Vec3 eye{static_cast<float>(s * 0.5), static_cast<float>(s * -4.0),
                 static_cast<float>(std::tan(angle * kPi / 180.0) * (s * 4.0) + z)};
  const float sf = static_cast<float>(s);
  const float df = static_cast<float>(d);
  const float zf = static_cast<float>(z);
  const float half = static_cast<float>(s * 0.5);
  const Vec3 down{0.0f, 0.0f, -1.0f};
  const float a1 = AngleBetween(Sub(Vec3{half, 0.0f, 0.0f}, eye), down);
  const float a2 = AngleBetween(Sub(Vec3{half, df, zf}, eye), down);
  const Vec3 target{half,
                    static_cast<float>(eye.y + eye.z * std::tan(static_cast<double>(a1 + a2) * 0.5)),
                    0.0f};
  const float a3 = AngleBetween(Sub(Vec3{0.0f, 0.0f, 0.0f}, eye), Sub(Vec3{sf, 0.0f, 0.0f}, eye));
  const float a4 = AngleBetween(Sub(Vec3{0.0f, 0.0f, zf}, eye), Sub(Vec3{sf, 0.0f, zf}, eye));
  const double hfov = static_cast<double>(std::max(a3, a4)) * static_cast<double>(1.1f);
  const double vfov = std::max(hfov / 5.0, static_cast<double>(a2 - a1));

  CameraParams params;
  params.target[0] = target.x, params.target[1] = target.y, params.target[2] = target.z;
  // The eye's offset in double precision: BuildCamera puts it back to the same floats.
  const double back = static_cast<double>(target.y) - static_cast<double>(eye.y);
  const double rise = static_cast<double>(eye.z) - static_cast<double>(target.z);
  params.distance = std::hypot(back, rise);
  params.azimuth = 0.0;
  params.elevation = std::atan2(rise, back) * 180.0 / kPi;
  params.field_of_view = vfov * 180.0 / kPi;
  params.aspect = hfov / vfov;
  params.near_plane = 0.95f * Length(Sub(Vec3{half, 0.0f, zf}, eye));
  params.far_plane = 1.1f * Length(Sub(Vec3{half, df, zf}, eye));
  return params;
}

Camera BuildCamera(const CameraParams& params) {
  Camera camera;
  camera.aspect = params.aspect;
  camera.azimuth = params.azimuth;
  const double azimuth = params.azimuth * kPi / 180.0;
  const double elevation = params.elevation * kPi / 180.0;
  // Heading of the line of sight on the ground: +y at azimuth 0; the camera going round
  // clockwise (seen from above) turns the structure counter-clockwise in the picture.
  const double hx = std::sin(azimuth), hy = std::cos(azimuth);
  const double across = params.distance * std::cos(elevation);
  const double rise = params.distance * std::sin(elevation);
  for (int k = 0; k < 3; ++k) camera.target[k] = params.target[k];
  camera.eye[0] = static_cast<float>(static_cast<double>(params.target[0]) - across * hx);
  camera.eye[1] = static_cast<float>(static_cast<double>(params.target[1]) - across * hy);
  camera.eye[2] = static_cast<float>(static_cast<double>(params.target[2]) + rise);
  // Up lies in the vertical plane of the line of sight, at right angles to it; taken from
  // the heading rather than the line itself so that it holds when looking straight down.
  const float fx = static_cast<float>(hx), fy = static_cast<float>(hy);
  const Vec3 sight = Sub(Vec3{camera.target[0], camera.target[1], camera.target[2]},
                         Vec3{camera.eye[0], camera.eye[1], camera.eye[2]});
  camera.up[0] = -sight.z * fx;
  camera.up[1] = -sight.z * fy;
  camera.up[2] = fx * sight.x + fy * sight.y;

  const float degrees = static_cast<float>(params.field_of_view);
  const float radians = static_cast<float>(static_cast<double>(degrees / 180.0f) * kPi);
  const float f = 1.0f / std::tan(radians * 0.5f);
  const float near_plane = params.near_plane, far_plane = params.far_plane;
  Matrix4& p = camera.projection;
  p.fill(0.0f);
  p[0] = static_cast<float>(f / camera.aspect);
  p[5] = f;
  p[10] = (far_plane + near_plane) / (near_plane - far_plane);
  p[11] = -1.0f;
  p[14] = 2.0f * far_plane * near_plane / (near_plane - far_plane);

  camera.view = LookAt(camera.eye, camera.target, camera.up);
  camera.transform = Multiply(p, camera.view);
  return camera;
}

Camera SetupCamera(double s, double d, double z, double angle) {
  return BuildCamera(DefaultCameraParams(s, d, z, angle));
}

CameraParams ViewCameraParams(double s, double d, double z, double file_angle,
                              const ViewState& view) {
  const double azimuth = view.azimuth, elevation = view.elevation, zoom = view.zoom;
  CameraParams params = DefaultCameraParams(s, d, z, file_angle);
  if (azimuth != 0.0 || elevation != file_angle) {
    // Look at the window's centre on the ground (about which the turn goes), raise the line
    // of sight, then fit the field to the window's box as seen from there.
    params.target[0] = static_cast<float>(s * 0.5);
    params.target[1] = static_cast<float>(d * 0.5);
    params.target[2] = 0.0f;
    params.azimuth = azimuth;
    // The default's distance is made for the front view of a wide window: a deep one seen
    // from the side needs room so that every corner stays in front of the eye.
    params.distance = std::max(params.distance, 1.5 * std::sqrt(s * s + d * d + z * z));
    params.elevation = LineOfSightElevation(elevation, file_angle, params.elevation);
    // Centre the window's box in the picture, then fit the field about that centre.
    BoxInView box = ViewOfBox(BuildCamera(params), s, d, z);
    if (box.seen) {
      const Camera trial = BuildCamera(params);
      const double shift_x = (box.min_x + box.max_x) * 0.5 * params.distance;
      const double shift_y = (box.min_y + box.max_y) * 0.5 * params.distance;
      for (int k = 0; k < 3; ++k) {
        params.target[k] = static_cast<float>(static_cast<double>(params.target[k]) +
                                              shift_x * trial.view[k * 4 + 0] +
                                              shift_y * trial.view[k * 4 + 1]);
      }
      box = ViewOfBox(BuildCamera(params), s, d, z);
    }
    const double across = std::max(std::abs(box.min_x), std::abs(box.max_x));
    const double up = std::max(std::abs(box.min_y), std::abs(box.max_y));
    const float nearest = box.nearest, farthest = box.farthest;
    // As the default: a tenth more across, the vertical field at least a fifth of it; and
    // the other way round, so that a deep window seen from above keeps a sane picture.
    const double vertical = 2.0 * std::atan(up);
    const double hfov = std::max(2.0 * std::atan(across) * 1.1, vertical / 5.0);
    const double vfov = std::max(hfov / 5.0, vertical);
    if (hfov > 0.0 && vfov > 0.0) {
      params.field_of_view = vfov * 180.0 / kPi;
      params.aspect = hfov / vfov;
      params.near_plane = std::max(0.95f * nearest, 1e-4f * farthest);
      params.far_plane = 1.1f * farthest;
    }
  }
  // The pan's unit, as the live view's: the half width the unzoomed framing shows at the
  // looked-at point.
  const double half_width =
      params.distance * std::tan(params.field_of_view * kPi / 360.0) * params.aspect;
  if (zoom != 1.0) {
    const double half = params.field_of_view * kPi / 360.0;
    params.field_of_view = 2.0 * std::atan(std::tan(half) / zoom) * 180.0 / kPi;
  }
  if (view.pan_right != 0.0 || view.pan_up != 0.0) {
    const Camera unshifted = BuildCamera(params);
    const double shift_right = view.pan_right * half_width;
    const double shift_up = view.pan_up * half_width;
    for (int k = 0; k < 3; ++k) {
      // Rows 0 and 1 of the view matrix (column-major) are the picture's right and up.
      params.target[k] = static_cast<float>(static_cast<double>(params.target[k]) +
                                            shift_right * unshifted.view[k * 4 + 0] +
                                            shift_up * unshifted.view[k * 4 + 1]);
    }
    // The eye moves with the target: the box's depths change by at most the shift.
    const auto reach = static_cast<float>(std::hypot(shift_right, shift_up));
    params.near_plane = std::max(params.near_plane - reach, 1e-4f * params.far_plane);
    params.far_plane += reach;
  }
  return params;
}

std::int32_t TruncatedPixels(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(kMaxPixels)) return kMaxPixels;
  return static_cast<std::int32_t>(v);
}

bool CameraCanDraw(const Camera& camera) {
  if (!std::isfinite(camera.aspect) || !(camera.aspect > 0.0)) return false;
  return std::all_of(camera.transform.begin(), camera.transform.end(),
                     [](float v) { return std::isfinite(v); });
}

int PictureHeight(int width, double aspect, bool show_legend, int live_layers) {
  const bool usable = std::isfinite(aspect) && aspect > 0.0;
  int height = TruncatedPixels(static_cast<double>(width) / (usable ? aspect : 2.0));
  if (show_legend) height = std::max(height, live_layers * kLegendRow);
  return height;
}

}  // namespace vorlen
