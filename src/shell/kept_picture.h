#pragma once
// A step's picture as the window keeps it: PNG-compressed in memory (a 1920-pixel picture
// is 5.4 MB of pixels and some hundred KB as PNG), decoded when it is shown or saved.
// The compression keeps every byte of the picture, alpha too, so a picture decoded again
// is the one taken and "Save images" writes the same files as from the pixels.

#include <cstdint>
#include <string>
#include <vector>

#include "render/step_image.h"

namespace vorlen {

struct KeptPicture {
  std::string name;  // as StepImage::name
  std::int32_t number = 0;  // as StepImage::number and ::title
  std::string title;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The pixels as a PNG (red, green, blue, alpha, top row first); empty when the pixels
  // were handed on instead of kept (the command line writes each picture as it is taken).
  std::vector<std::uint8_t> png;
  // Tells pictures apart for the decoded ones held for showing (never 0 with pixels).
  std::uint64_t serial = 0;
};

// The picture's name and size, without its pixels (serial 0).
KeptPicture PictureEntry(const StepImage& image);

// The picture compressed. Throws std::bad_alloc when memory runs out; a picture without
// pixels (or with fewer than width * height * 4 bytes) is kept with its name and size only.
KeptPicture KeepPicture(const StepImage& image, std::uint64_t serial);

// The pixels of a kept picture as they were taken. False, with `image` holding the name and
// size only, for a picture kept without pixels or whose bytes do not decode. Throws
// std::bad_alloc when memory runs out.
bool UnpackPicture(const KeptPicture& kept, StepImage& image);

}  // namespace vorlen
