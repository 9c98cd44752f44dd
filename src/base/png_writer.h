#pragma once
// The one PNG encoder (libpng) of every picture Vorlen writes: the steps' pictures, the
// drawn cross-sections, a sweep's plots. Into memory (a report embeds it) or, through the
// atomic writer, into a file.
//
//   PngImage image{width, height, PngStyle::kDrawing, [&](std::int32_t y, std::uint8_t* row) {
//     ... width * 3 bytes of row y, the top row being 0 ...
//   }};
//   std::vector<std::uint8_t> bytes;
//   if (!EncodePng(image, bytes)) ...;

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/atomic_file.h"

namespace vorlen {

enum class PngStyle {
  // The steps' pictures: red, green, blue, alpha; marked sRGB; rows unfiltered and zlib at
  // level 3 (a quarter of the time of the default for a full-width picture, for a file
  // about a third larger).
  kPicture,
  // Drawings and plots (flat colours): red, green, blue; the SUB filter, zlib at level 3.
  kDrawing,
};

struct PngImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PngStyle style = PngStyle::kPicture;
  // Fills row y (0 is the top) with width * 4 (kPicture) or width * 3 (kDrawing) bytes.
  std::function<void(std::int32_t y, std::uint8_t* row)> row;
};

// Appends the PNG of `image` to `out`. False, with `out` as it was, for an image without
// pixels, one wider or taller than libpng's limit of a million pixels, or one libpng
// refuses.
bool EncodePng(const PngImage& image, std::vector<std::uint8_t>& out);

// The PNG written into `path` through the atomic writer; the failure, if any (a refused
// image says "the picture could not be encoded").
std::optional<WriteFailure> WritePngFile(const std::filesystem::path& path, const PngImage& image);

}  // namespace vorlen
