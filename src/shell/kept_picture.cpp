/*
 * Converts a step's picture between raw pixels and the PNG kept in memory. KeepPicture starts from
 * PictureEntry, so a picture that can't be packed still has its name and size, and UnpackPicture
 * reverses it. Both swap red with blue and flip the row order, so the two together restore the
 * original layout.
 */
#include "shell/kept_picture.h"

#include <algorithm>

#include "base/png_reader.h"
#include "base/png_writer.h"

namespace vorlen {

KeptPicture PictureEntry(const StepImage& image) {
  KeptPicture kept;
  kept.name = image.name;
  kept.number = image.number;
  kept.title = image.title;
  kept.width = image.width;
  kept.height = image.height;
  return kept;
}

KeptPicture KeepPicture(const StepImage& image, std::uint64_t serial) {
  KeptPicture kept = PictureEntry(image);
  // Clamped before the cast, since a negative size would turn into a huge unsigned one.
  const std::size_t width = static_cast<std::size_t>(std::max(image.width, 0));
  const std::size_t height = static_cast<std::size_t>(std::max(image.height, 0));
  // The row callback reads without bounds checks, so the byte count must match exactly: 2 x 2
  // pixels need 16.
  if (width == 0 || height == 0 || image.pixels.size() != width * height * 4) return kept;
  // Blue, green, red, alpha bottom-up become red, green, blue, alpha top-down, the alpha kept
  // (the BMP of Save images carries it).
  const PngImage png{image.width, image.height, PngStyle::kPicture,
                     [&image, width, height](std::int32_t y, std::uint8_t* to) {
                       // PNG row 0 comes from the last stored row: with height 3, y = 0 reads row
                       // 2.
                       const std::uint8_t* from =
                           image.pixels.data() +
                           (height - 1 - static_cast<std::size_t>(y)) * width * 4;
                       for (std::size_t x = 0; x < width; ++x, from += 4, to += 4) {
                         to[0] = from[2];
                         to[1] = from[1];
                         to[2] = from[0];
                         to[3] = from[3];
                       }
                     }};
  // The serial is set only after a successful encode; otherwise it stays 0.
  if (EncodePng(png, kept.png)) {
    kept.png.shrink_to_fit();
    kept.serial = serial;
  }
  return kept;
}

bool UnpackPicture(const KeptPicture& kept, StepImage& image) {
  image.name = kept.name;
  image.number = kept.number;
  image.title = kept.title;
  image.width = kept.width;
  image.height = kept.height;
  image.pixels.clear();
  if (kept.png.empty()) return false;
  PngRows rows;
  rows.start = [&](std::int32_t width, std::int32_t height) {
    // The row callback writes by the kept size, so a PNG of another size is refused.
    if (width != kept.width || height != kept.height) return false;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return true;
  };
  const std::size_t width = static_cast<std::size_t>(kept.width);
  const std::size_t height = static_cast<std::size_t>(kept.height);
  rows.row = [&](std::int32_t y, const std::uint8_t* from) {
    std::uint8_t* to = image.pixels.data() + (height - 1 - static_cast<std::size_t>(y)) * width * 4;
    for (std::size_t x = 0; x < width; ++x, from += 4, to += 4) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = from[3];
    }
  };
  if (DecodePng(kept.png.data(), kept.png.size(), rows)) return true;
  // Rows decoded before the failure are dropped, so false comes with no pixels.
  image.pixels.clear();
  return false;
}

}  // namespace vorlen
