/*
 * Fits a picture into a window: FitScale picks the scale, ScaledCopy resamples at it and
 * CentredOrigin places the copy by its resulting size. The functions share no state. A scale of 0
 * from FitScale makes ScaledCopy return an empty copy, so an empty picture needs no special case
 * in between.
 */
#include "render/scaled_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlen {

StepImage ScaledCopy(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     float scale) {
  StepImage copy;
  if (pixels == nullptr || width < 1 || height < 1 || !std::isfinite(scale) || !(scale > 0.0f)) {
    return copy;
  }
  const float target_w = static_cast<float>(width) * scale;
  const float target_h = static_cast<float>(height) * scale;
  // A client area is a few thousand pixels at most; refuse sizes no int32 can hold.
  if (!(target_w < 2147483647.0f) || !(target_h < 2147483647.0f)) return copy;
  // The float literal above rounds to 2^31, so a size that passed is below it and converts without
  // overflow.
  copy.width = static_cast<std::int32_t>(target_w);
  copy.height = static_cast<std::int32_t>(target_h);
  // 100 x 1 at 0.5 truncates to 50 x 0; both sizes go back to 0 to agree with the empty pixels.
  if (copy.width < 1 || copy.height < 1) {
    copy.width = 0;
    copy.height = 0;
    return copy;
  }
  copy.pixels.resize(static_cast<std::size_t>(copy.width) * static_cast<std::size_t>(copy.height) *
                     4u);

  // The index is held inside the picture whatever the rounding of x / scale does.
  std::vector<std::int32_t> source_column(static_cast<std::size_t>(copy.width));
  for (std::int32_t x = 0; x < copy.width; ++x) {
    // At scale 2, columns 0 to 7 read 0, 0, 1, 1, 2, 2, 3, 3; worked out once here rather than for
    // each row.
    const auto column = static_cast<std::int32_t>(static_cast<float>(x) / scale);
    source_column[static_cast<std::size_t>(x)] = std::min(column, width - 1);
  }
  const std::size_t source_stride = static_cast<std::size_t>(width) * 4u;
  const std::size_t target_stride = static_cast<std::size_t>(copy.width) * 4u;
  for (std::int32_t y = 0; y < copy.height; ++y) {
    const auto row = std::min(static_cast<std::int32_t>(static_cast<float>(y) / scale), height - 1);
    const std::uint8_t* source = pixels + static_cast<std::size_t>(row) * source_stride;
    std::uint8_t* target = copy.pixels.data() + static_cast<std::size_t>(y) * target_stride;
    for (std::int32_t x = 0; x < copy.width; ++x) {
      std::memcpy(target + static_cast<std::size_t>(x) * 4u,
                  source + static_cast<std::size_t>(source_column[static_cast<std::size_t>(x)]) * 4u,
                  4u);
    }
  }
  return copy;
}

// 1920 x 1080 into 960 x 600 gives min(0.556, 0.5) = 0.5, the width deciding.
float FitScale(std::int32_t width, std::int32_t height, std::int32_t cw, std::int32_t ch) {
  if (width < 1 || height < 1) return 0.0f;
  return std::min(static_cast<float>(ch) / static_cast<float>(height),
                  static_cast<float>(cw) / static_cast<float>(width));
}

// A 960 x 540 copy in a 960 x 600 area lands at x = 0, y = (600 - 540) / 2 = 30.
PaintOrigin CentredOrigin(std::int32_t copy_width, std::int32_t copy_height, std::int32_t cw,
                          std::int32_t ch) {
  PaintOrigin origin;
  if (copy_width < cw) origin.x = (cw - copy_width) / 2;
  if (copy_height < ch) origin.y = (ch - copy_height) / 2;
  return origin;
}

}  // namespace vorlen
