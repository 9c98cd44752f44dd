#pragma once
// How every output of a step is named: its picture, the picture's file, the exports, the
// sections, a sweep's pictures. One place, so that the files of one step always sort and
// read alike ("003 gate photo.png", "003 gate photo.glb", "003 gate photo.svg").

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlen {

// "{:03d} {title}": the number (the substrate is step 1; pictures use their counter) and
// the step's title, as the window's caption shows a picture.
std::string StepName(std::int32_t number, std::string_view title);

// StepName made fit for a file name (a "/" from a title, and on Windows the characters it
// refuses, become "_"; base/platform.h), followed by the extension (".png"; may be empty).
std::string StepFileName(std::int32_t number, std::string_view title, std::string_view extension);

}  // namespace vorlen
