#pragma once
// A section drawn as SVG into memory (for a page that holds its drawings inline), the same
// drawing at the same size as WriteSectionFile's SVG file.

#include <optional>
#include <string>
#include <vector>

#include "section/layer_regions.h"
#include "section/section.h"

namespace vorlen {

// The SVG document's text; nothing when Cairo fails. `zscale` as in WriteSectionFile.
std::optional<std::string> SectionSvgText(const Section& section,
                                          const std::vector<std::vector<LayerRegion>>& regions,
                                          double zscale = 0.0);

}  // namespace vorlen
