#pragma once
// How the pictures of a run are taken: their width and, when asked for, a camera turned
// away from the process file's. Plain values (no GL), so the command line can hold them.

#include <cstdint>
#include <optional>

#include "render/view_state.h"

namespace vorlen {

constexpr std::int32_t kPictureWidth = 1920;
constexpr std::int32_t kMinPictureWidth = 200;
constexpr std::int32_t kMaxPictureWidth = 8192;

struct PictureSettings {
  std::int32_t width = kPictureWidth;  // the height follows from the camera and the legend
  std::optional<ViewState> view;       // none: the process file's camera
};

}  // namespace vorlen
