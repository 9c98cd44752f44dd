/*
 * Renders a section to SVG text in memory by handing the regions and vertical scale to the shared
 * drawing code.
 */
#include "section/section_svg.h"

#include "section/section_drawing.h"

namespace vorlen {

std::optional<std::string> SectionSvgText(const Section& section,
                                          const std::vector<std::vector<LayerRegion>>& regions,
                                          double zscale) {
  return SectionDrawingBytes(section, regions, SectionFormat::kSvg, zscale);
}

}  // namespace vorlen
