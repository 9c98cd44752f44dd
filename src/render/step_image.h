#pragma once
// One kept picture of a finished step.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen {

struct StepImage {
  // width * height * 4 bytes: blue, green, red, alpha per pixel, the bottom row first,
  // no gap between rows (the layout of a 32-bit bottom-up BMP).
  std::vector<std::uint8_t> pixels;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string name;  // "{:03d} {}" from the picture counter and the step title (UTF-8)
  // What the name is made of (StepName of base/step_file_name.h), so that a file of the
  // picture is named by StepFileName. 0 and empty for a live frame.
  std::int32_t number = 0;
  std::string title;
};

}  // namespace vorlen
