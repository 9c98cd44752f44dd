#include "section/section_svg.h"

#include <cairo-svg.h>

#include "section/section_drawing.h"

namespace vorlen {
namespace {

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::string> SectionSvgText(const Section& section,
                                          const std::vector<std::vector<LayerRegion>>& regions,
                                          double zscale) {
  const SectionView view =
      LayOutSection(section, regions, kSectionDrawingWidth, kSectionDrawingHeight, zscale);
  std::string text;
  cairo_surface_t* surface =
      cairo_svg_surface_create_for_stream(AppendToString, &text, view.width, view.height);
  cairo_t* cr = cairo_create(surface);
  DrawSection(cr, section, regions, view);
  bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(surface);  // the last bytes come here
  ok = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!ok) return std::nullopt;
  return text;
}

}  // namespace vorlen
