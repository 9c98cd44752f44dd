#include "render/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/vec3.h"

namespace vorlen {

namespace {
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
Vec3 NormalisedOrZero(Vec3 a) {
  const float length = Length(a);
  if (!(length > 0.0f)) return {0.0f, 0.0f, 0.0f};
  return {a.x / length, a.y / length, a.z / length};
}
// Angle between two directions, single precision.
float AngleBetween(Vec3 a, Vec3 b) { return std::acos(Dot(a, b) / (Length(a) * Length(b))); }
}  // namespace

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

Camera SetupCamera(double s, double d, double z, double angle) {
  constexpr double kPi = std::numbers::pi;
  Camera camera;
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
  const Vec3 up{0.0f, eye.z - target.z, target.y - eye.y};
  const float a3 = AngleBetween(Sub(Vec3{0.0f, 0.0f, 0.0f}, eye), Sub(Vec3{sf, 0.0f, 0.0f}, eye));
  const float a4 = AngleBetween(Sub(Vec3{0.0f, 0.0f, zf}, eye), Sub(Vec3{sf, 0.0f, zf}, eye));
  const double hfov = static_cast<double>(std::max(a3, a4)) * static_cast<double>(1.1f);
  const double vfov = std::max(hfov / 5.0, static_cast<double>(a2 - a1));
  camera.aspect = hfov / vfov;

  const float degrees = static_cast<float>(vfov * 180.0 / kPi);
  const float radians = static_cast<float>(static_cast<double>(degrees / 180.0f) * kPi);
  const float f = 1.0f / std::tan(radians * 0.5f);
  const float near_plane = 0.95f * Length(Sub(Vec3{half, 0.0f, zf}, eye));
  const float far_plane = 1.1f * Length(Sub(Vec3{half, df, zf}, eye));
  Matrix4& p = camera.projection;
  p.fill(0.0f);
  p[0] = static_cast<float>(f / camera.aspect);
  p[5] = f;
  p[10] = (far_plane + near_plane) / (near_plane - far_plane);
  p[11] = -1.0f;
  p[14] = 2.0f * far_plane * near_plane / (near_plane - far_plane);

  camera.eye[0] = eye.x, camera.eye[1] = eye.y, camera.eye[2] = eye.z;
  camera.target[0] = target.x, camera.target[1] = target.y, camera.target[2] = target.z;
  camera.up[0] = up.x, camera.up[1] = up.y, camera.up[2] = up.z;
  camera.view = LookAt(camera.eye, camera.target, camera.up);
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += p[k * 4 + row] * camera.view[column * 4 + k];
      camera.transform[column * 4 + row] = sum;
    }
  }
  return camera;
}

int PictureHeight(int width, double aspect, bool show_legend, int live_layers) {
  int height = static_cast<int>(static_cast<double>(width) / aspect);
  if (show_legend) height = std::max(height, live_layers * kLegendRow);
  return height;
}

}  // namespace vorlen
