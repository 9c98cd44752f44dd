#pragma once
// How the pictures of a run are taken: their width and, when asked for, a camera turned
// away from the process file's. Plain values (no GL), so the command line can hold them.

#include <cstdint>
#include <optional>

namespace vorlen {

constexpr std::int32_t kPictureWidth = 1920;
constexpr std::int32_t kMinPictureWidth = 200;
constexpr std::int32_t kMaxPictureWidth = 8192;

// A camera other than the process file's, as ViewCameraParams takes it: azimuth and
// elevation in degrees (the elevation on the file's scale, 0 … 90), zoom a factor of the
// framing (> 0).
struct ViewAngles {
  double azimuth = 0.0;
  double elevation = 30.0;
  double zoom = 1.0;
};

struct PictureSettings {
  std::int32_t width = kPictureWidth;  // the height follows from the camera and the legend
  std::optional<ViewAngles> view;      // none: the process file's camera
};

}  // namespace vorlen
