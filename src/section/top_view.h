#pragma once
// The top view a cut line is drawn on: a height map of the cover over the window, each
// node in the colour of its topmost material, darker where it lies lower.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/structure_snapshot.h"
#include "section/cut_line.h"
#include "section/section.h"

namespace vorlen {

struct TopView {
  // One pixel per window node: column 0 at the window's left edge, row 0 at its top
  // (largest y). 0xAARRGGBB words, opaque.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
  WindowBounds bounds;  // the layout rectangle the image covers
};

// Uses the snapshot's cover map; without one, the topmost layer present at each node.
TopView MakeTopView(const StructureSnapshot& snapshot);

// What the pointer shows at a distance along the section and a height: the place, then
// every layer present there with its thickness, in slot order. Example:
//   "3.250 um along the cut at (3.250, 5.000), height 1.200 um | oxide 0.500 um"
// Lengths below 1 um are given in nm.
std::string DescribeSectionPoint(const Section& section, double distance, double height);

}  // namespace vorlen
