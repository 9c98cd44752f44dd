#pragma once
// The picture as the window paints it: a nearest-neighbour copy at another scale, made
// on the processor at every repaint. No GL.

#include <cstdint>

#include "render/step_image.h"

namespace vorlen {

// A copy trunc(width * scale) by trunc(height * scale) pixels (single precision), name
// empty; target pixel (x, y) takes source pixel (trunc(x / scale), trunc(y / scale)).
// pixels holds width * height * 4 bytes (blue, green, red, alpha, bottom row first).
// An empty source, or a scale that is not a positive finite number, gives an empty copy.
StepImage ScaledCopy(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     float scale);

// The scale that fits a picture into a client area of cw x ch keeping its aspect:
// min(ch / height, cw / width) in single precision. 0 for an empty picture.
float FitScale(std::int32_t width, std::int32_t height, std::int32_t cw, std::int32_t ch);

// Where the copy goes: centred in a direction where it is smaller than the client
// area, else at 0 (integer division truncating toward zero).
struct PaintOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
PaintOrigin CentredOrigin(std::int32_t copy_width, std::int32_t copy_height, std::int32_t cw,
                          std::int32_t ch);

}  // namespace vorlen
