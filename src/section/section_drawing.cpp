/*
 * Draws a section with cairo: coloured layer polygons, axes, a legend and a caption. DrawSection
 * paints on a given cairo context; DrawSectionPixels runs it on an image surface and copies the
 * pixels out, while SectionDrawingBytes runs it on a PNG, PDF or SVG target and gives the bytes
 * that WriteSectionFile puts on disk. CSV goes to the table writer before anything is drawn. The
 * helpers share the context's font, colour and line width, so the order of calls and the
 * save/restore pairs matter. Distances and heights are placed through the SectionView, which must
 * be laid out for the same section.
 */
#include "section/section_drawing.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/png_writer.h"
#include "section/section_csv.h"

#if defined(__SANITIZE_ADDRESS__)
// Cairo finds its fonts through fontconfig, which loses a few bytes for good while it
// parses its configuration, once per process. The same hook as the renderer's, weak so
// that a program linking both keeps one.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace vorlen {
namespace {

constexpr const char* kFont = "Liberation Sans";
constexpr double kFontSize = 13.0;

// Decimals that show a tick step exactly (0.25 needs two).
int DecimalsFor(double step) {
  int decimals = 0;
  // A step of 0.05 is tried as 0.05, 0.5 and 5, and the last is whole, so it gets two decimals.
  // The cap of six ends the search for a step that never comes out whole.
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                   std::round(step * std::pow(10.0, decimals))) > 1e-6) {
    ++decimals;
  }
  return decimals;
}

std::string TickLabel(double value, int decimals) {
  // Ticks are summed up step by step, so the one at zero may arrive as -2.8e-17; with one decimal,
  // anything closer to zero than 0.05 is printed as 0.0.
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0.0;  // no "-0"
  return fmt::format("{:.{}f}", value, decimals);
}

void SetColour(cairo_t* cr, double r, double g, double b, double a = 1.0) {
  cairo_set_source_rgba(cr, r, g, b, a);
}

enum class Anchor { kLeft, kCentre, kRight };

// Draws with the context's current font and colour. The anchor applies to the ink of the text, not
// to its origin: x_bearing, the gap from the origin to the ink, is taken off in all three cases.
void Text(cairo_t* cr, double x, double y, const std::string& text, Anchor anchor,
          bool middle = false) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  double left = x - extents.x_bearing;
  if (anchor == Anchor::kCentre) left = x - extents.x_bearing - extents.width / 2.0;
  if (anchor == Anchor::kRight) left = x - extents.x_bearing - extents.width;
  // y_bearing runs from the baseline up to the top of the ink and is usually negative. With y =
  // 100, a bearing of -9 and a height of 9 the baseline falls at 104.5, so the ink spans 95.5 to
  // 104.5, centred on y. Without `middle`, y is the baseline itself.
  const double base = middle ? y - extents.y_bearing - extents.height / 2.0 : y;
  cairo_move_to(cr, left, base);
  cairo_show_text(cr, text.c_str());
}

// Douglas-Peucker on one open run of device points: keeps the points that lie farther
// than `tolerance` from the chord of the points kept around them.
void KeepDistinct(const std::vector<std::array<double, 2>>& points, std::size_t first,
                  std::size_t last, double tolerance, std::vector<char>& keep) {
  // A list of open spans instead of recursion, so an outline of thousands of points cannot exhaust
  // the call stack. Only flags are set, so the order in which spans are handled does not matter.
  // The caller marks the two ends itself.
  std::vector<std::pair<std::size_t, std::size_t>> spans = {{first, last}};
  while (!spans.empty()) {
    const auto [a, b] = spans.back();
    spans.pop_back();
    if (b <= a + 1) continue;
    const double dx = points[b][0] - points[a][0];
    const double dy = points[b][1] - points[a][1];
    const double chord = std::hypot(dx, dy);
    double worst = -1.0;
    std::size_t at = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      const double ex = points[i][0] - points[a][0];
      const double ey = points[i][1] - points[a][1];
      // The cross product over the chord length is the distance to the chord's line: from (0, 0)
      // to (10, 0), the point (4, 3) gives |4*0 - 3*10| / 10 = 3. When both ends coincide there is
      // no line, and the distance to that shared point is used.
      const double d = chord > 0.0 ? std::fabs(ex * dy - ey * dx) / chord : std::hypot(ex, ey);
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    // The split point lies strictly between a and b, so both halves are shorter than the span and
    // the loop ends.
    if (worst > tolerance) {
      keep[at] = 1;
      spans.emplace_back(a, at);
      spans.emplace_back(at, b);
    }
  }
}

// The outline in device space without the points that lie within a hundredth of a unit
// of the line through their neighbours: a cut of thousands of samples across a plot of
// a thousand units would otherwise cost the drawing and the SVG many invisible points.
void TracePath(cairo_t* cr, const LayerRegion& region, const SectionView& view) {
  const auto& outline = region.outline;
  const std::size_t count = outline.size();
  if (count == 0) return;
  std::vector<std::array<double, 2>> points(count);
  for (std::size_t i = 0; i < count; ++i) {
    points[i] = {view.ToX(outline[i].distance), view.ToY(outline[i].height)};
  }
  std::vector<char> keep(count, 0);
  // The first point starts the path and the last one is where the closing edge leaves from, so
  // both stay whatever their distance; KeepDistinct looks only at the points between them.
  keep.front() = 1;
  keep.back() = 1;
  // Thinning works on device units, after ToX and ToY, so what is dropped depends on the size of
  // the drawing and not on the section's micrometres: a point 0.05 units off its chord goes, one
  // 0.2 units off stays.
  KeepDistinct(points, 0, count - 1, 0.1, keep);
  cairo_move_to(cr, points[0][0], points[0][1]);
  for (std::size_t i = 1; i < count; ++i) {
    if (keep[i]) cairo_line_to(cr, points[i][0], points[i][1]);
  }
  cairo_close_path(cr);
}

// The colour of a layer's outline: the fill colour darkened.
void OutlineColour(cairo_t* cr, const SectionLayer& layer) {
  // Alpha is left at its default of 1, so a translucent layer still gets an opaque edge. A
  // component of 0.8 becomes 0.44.
  SetColour(cr, 0.55 * layer.color[0], 0.55 * layer.color[1], 0.55 * layer.color[2]);
}

void DrawRegions(cairo_t* cr, const Section& section,
                 const std::vector<std::vector<LayerRegion>>& regions, const SectionView& view) {
  // The restore at the end lifts the clip to the plot area again; without it the tick labels,
  // legend and caption, which lie outside the plot, would not appear.
  cairo_save(cr);
  cairo_rectangle(cr, view.plot_left, view.plot_top, view.plot_width, view.plot_height);
  cairo_clip(cr);
  cairo_set_line_width(cr, 0.8);
  // Mitred joins would throw spikes at the sharp tips where a layer thins out to a single point.
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
  // Layers are painted in slot order, so a later slot covers an earlier one where they overlap.
  // regions is indexed like section.layers, and the second bound keeps a shorter list from being
  // read past its end.
  for (std::size_t i = 0; i < section.layers.size() && i < regions.size(); ++i) {
    const SectionLayer& layer = section.layers[i];
    for (const LayerRegion& region : regions[i]) {
      TracePath(cr, region, view);
      SetColour(cr, layer.color[0], layer.color[1], layer.color[2], layer.alpha);
      // Keeps the path for the outline; the stroke then consumes it, so the next region starts
      // with an empty path.
      cairo_fill_preserve(cr);
      OutlineColour(cr, layer);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

// Runs after DrawRegions so that the frame lies over the layer edges cut off by the clip.
void DrawAxes(cairo_t* cr, const Section& section, const SectionView& view) {
  const double left = view.plot_left;
  const double bottom = view.plot_top + view.plot_height;
  const double right = view.plot_left + view.plot_width;
  SetColour(cr, 0.0, 0.0, 0.0);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, left, view.plot_top, view.plot_width, view.plot_height);
  cairo_stroke(cr);

  // Along the cut: at least 70 units between ticks so that labels never touch.
  const double d_step = TickStep(section.length, std::floor(view.plot_width / 70.0));
  const int d_decimals = DecimalsFor(d_step);
  // The small allowance keeps the last tick when the sum overshoots by rounding: 0.1 added three
  // times is 0.30000000000000004, past a length of 0.3. The loop ends because TickStep gives a
  // positive step even for an empty span.
  for (double d = 0.0; d <= section.length + 1e-9 * d_step; d += d_step) {
    const double x = view.ToX(d);
    cairo_move_to(cr, x, bottom);
    cairo_line_to(cr, x, bottom + 5.0);
    cairo_stroke(cr);
    Text(cr, x, bottom + 19.0, TickLabel(d, d_decimals), Anchor::kCentre);
  }
  Text(cr, (left + right) / 2.0, bottom + 42.0, "distance along the cut (µm)", Anchor::kCentre);

  // Ticks are chosen in the unit shown, so the labels are round numbers there; the view's heights
  // stay in micrometres, hence the division by unit before ToY.
  const double unit = view.nanometres ? 1000.0 : 1.0;
  const double span = (view.height_max - view.height_min) * unit;
  const double z_step = TickStep(span, std::floor(view.plot_height / 40.0));
  const int z_decimals = DecimalsFor(z_step);
  // The first multiple of the step inside the range. From -500 to 1200 nm on a plot 400 units
  // high, the span of 1700 over 10 intervals gives a step of 200, and ceil(-2.5) * 200 starts the
  // ticks at -400.
  const double first = std::ceil(view.height_min * unit / z_step) * z_step;
  for (double z = first; z <= view.height_max * unit + 1e-9 * z_step; z += z_step) {
    const double y = view.ToY(z / unit);
    cairo_move_to(cr, left, y);
    cairo_line_to(cr, left - 5.0, y);
    cairo_stroke(cr);
    Text(cr, left - 8.0, y, TickLabel(z, z_decimals), Anchor::kRight, true);
  }
  cairo_save(cr);
  // Moves the origin to the middle of the left margin before turning, so the label, centred on (0,
  // 0) both ways, reads upwards and sits halfway up the plot.
  cairo_translate(cr, 18.0, view.plot_top + view.plot_height / 2.0);
  cairo_rotate(cr, -std::numbers::pi / 2.0);
  Text(cr, 0.0, 0.0, view.nanometres ? "height (nm)" : "height (µm)", Anchor::kCentre, true);
  cairo_restore(cr);

  if (view.exaggeration != 1.0) {
    Text(cr, right - 6.0, view.plot_top + 16.0, fmt::format("vertical ×{:g}", view.exaggeration),
         Anchor::kRight);
  }
}

void DrawCaption(cairo_t* cr, const Section& section, const SectionView& view) {
  SetColour(cr, 0.0, 0.0, 0.0);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  Text(cr, view.plot_left, 22.0, fmt::format("Step {}: {}", section.step_number, section.title),
       Anchor::kLeft);
  // The face is part of the context's state: without this switch back the cut's coordinates would
  // be bold too. The size set in DrawSection is kept.
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  const CutLine& l = section.line;
  Text(cr, view.plot_left, 42.0,
       fmt::format("cut from ({:.3f}, {:.3f}) µm to ({:.3f}, {:.3f}) µm, {:.3f} µm long", l.x0,
                   l.y0, l.x1, l.y1, section.length),
       Anchor::kLeft);
}

// One entry per material shown (same legend name and colour).
void DrawLegend(cairo_t* cr, const Section& section,
                const std::vector<std::vector<LayerRegion>>& regions, const SectionView& view) {
  const double x = view.plot_left + view.plot_width + 18.0;
  double y = view.plot_top + 4.0;
  // Points into section.layers, which stays unchanged during the call.
  std::vector<const SectionLayer*> shown;
  for (std::size_t i = 0; i < section.layers.size() && i < regions.size(); ++i) {
    // A layer the cut does not meet with a positive thickness has no regions and gets no entry.
    if (regions[i].empty()) continue;
    const SectionLayer& layer = section.layers[i];
    const bool seen = std::any_of(shown.begin(), shown.end(), [&](const SectionLayer* s) {
      return s->legend_name == layer.legend_name && s->material == layer.material &&
             std::equal(std::begin(s->color), std::end(s->color), std::begin(layer.color));
    });
    // The first layer of a kind stands for the later ones, its alpha included, and sets their
    // place: oxide, metal, oxide leaves oxide, metal, which the reversal below lists as metal,
    // oxide.
    if (!seen) shown.push_back(&layer);
  }
  cairo_set_line_width(cr, 0.8);
  // Topmost first, as the layers lie in the drawing and in the 3-D pictures' legend.
  std::reverse(shown.begin(), shown.end());
  for (const SectionLayer* layer : shown) {
    cairo_rectangle(cr, x, y, 22.0, 13.0);
    SetColour(cr, layer->color[0], layer->color[1], layer->color[2], layer->alpha);
    cairo_fill_preserve(cr);
    OutlineColour(cr, *layer);
    cairo_stroke(cr);
    SetColour(cr, 0.0, 0.0, 0.0);
    const std::string& name = layer->legend_name.empty() ? layer->material : layer->legend_name;
    Text(cr, x + 30.0, y + 6.5, name, Anchor::kLeft, true);
    y += 21.0;
  }
}

namespace {

// Cairo hands over the file in pieces, so each is appended. The string behind closure must outlive
// the surface's finish, which may still write.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

}  // namespace

double TickStep(double span, double max_ticks) {
  // Written so that a NaN span is caught along with zero and negative ones; a step of 0 would keep
  // the loops in DrawAxes from ending.
  if (!(span > 0.0)) return 1.0;
  // A plot too small for one interval passes 0 here, and the lower bound of 1 avoids dividing by
  // it.
  const double raw = span / std::max(1.0, max_ticks);
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  // Rounds up to 1, 2 or 5 times a power of ten, so there are never more intervals than asked for:
  // 1.7 becomes 2, 30 becomes 50, and 7 falls through to 10.
  for (const double f : {1.0, 2.0, 5.0}) {
    if (f * decade >= raw) return f * decade;
  }
  return 10.0 * decade;
}

// Matches the bare lower-case word only; "SVG" or ".svg" gives nothing.
std::optional<SectionFormat> ParseSectionFormat(std::string_view word) {
  if (word == "svg") return SectionFormat::kSvg;
  if (word == "png") return SectionFormat::kPng;
  if (word == "pdf") return SectionFormat::kPdf;
  if (word == "csv") return SectionFormat::kCsv;
  return std::nullopt;
}

std::string_view SectionExtension(SectionFormat format) {
  switch (format) {
    case SectionFormat::kSvg:
      return ".svg";
    case SectionFormat::kPng:
      return ".png";
    case SectionFormat::kPdf:
      return ".pdf";
    case SectionFormat::kCsv:
      return ".csv";
  }
  return ".svg";
}

void DrawSection(cairo_t* cr, const Section& section,
                 const std::vector<std::vector<LayerRegion>>& regions, const SectionView& view) {
  // Brackets the font, colour and line settings made below, so the caller's context comes back
  // with its own. The white ground must come first, since cairo_paint covers everything drawn
  // before it.
  cairo_save(cr);
  SetColour(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);
  DrawRegions(cr, section, regions, view);
  DrawAxes(cr, section, view);
  DrawLegend(cr, section, regions, view);
  DrawCaption(cr, section, view);
  cairo_restore(cr);
}

SectionPixels DrawSectionPixels(const Section& section,
                                const std::vector<std::vector<LayerRegion>>& regions,
                                const SectionView& view) {
  SectionPixels pixels;
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, std::max(1, view.width), std::max(1, view.height));
  cairo_t* cr = cairo_create(surface);
  DrawSection(cr, section, regions, view);
  cairo_destroy(cr);
  // Pending drawing must reach the pixel buffer before it is read directly.
  cairo_surface_flush(surface);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    pixels.width = cairo_image_surface_get_width(surface);
    pixels.height = cairo_image_surface_get_height(surface);
    pixels.stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Copied because the buffer goes away with the surface. Whole strides are taken, so a row may
    // end in padding and readers must step by stride, not by 4 * width. If the surface failed,
    // pixels is returned without data.
    pixels.data.assign(data, data + static_cast<std::size_t>(pixels.stride) * pixels.height);
  }
  cairo_surface_destroy(surface);
  return pixels;
}

bool WriteSectionFile(const Section& section, SectionFormat format,
                      const std::filesystem::path& path, double zscale) {
  // The table needs only the samples, so the regions are not computed for it and zscale has no
  // effect.
  if (format == SectionFormat::kCsv) return WriteSectionCsv(section, path);
  return WriteSectionFile(section, AllLayerRegions(section), format, path, zscale);
}

// Expects an image surface with 32-bit pixels; a surface in an error state has no data and gives
// false.
bool EncodeSurfacePng(cairo_surface_t* surface, std::vector<std::uint8_t>& out) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (data == nullptr) return false;
  return EncodePng(PngImage{width, height, PngStyle::kDrawing,
                            [&](std::int32_t y, std::uint8_t* row) {
                              // Cairo stores each pixel as one 32-bit word in native byte order,
                              // so shifting the word gives the right channels on any machine:
                              // 0xFF336699 becomes 51, 102, 153. Colours are premultiplied by
                              // alpha, which is dropped here; that is exact for an opaque picture,
                              // such as one DrawSection began with white.
                              const auto* pixels = reinterpret_cast<const std::uint32_t*>(
                                  data + static_cast<std::ptrdiff_t>(y) * stride);
                              for (int x = 0; x < width; ++x) {
                                const std::uint32_t argb = pixels[x];
                                row[3 * x] = static_cast<std::uint8_t>(argb >> 16);
                                row[3 * x + 1] = static_cast<std::uint8_t>(argb >> 8);
                                row[3 * x + 2] = static_cast<std::uint8_t>(argb);
                              }
                            }},
                   out);
}

std::optional<std::string> SectionDrawingBytes(const Section& section,
                                               const std::vector<std::vector<LayerRegion>>& regions,
                                               SectionFormat format, double zscale) {
  if (format == SectionFormat::kCsv) return std::nullopt;
  const SectionView view =
      LayOutSection(section, regions, kSectionDrawingWidth, kSectionDrawingHeight, zscale);
  if (format == SectionFormat::kPng) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view.width, view.height);
    cairo_t* cr = cairo_create(surface);
    DrawSection(cr, section, regions, view);
    // A cairo context keeps its first error and ignores later calls, so one look after the drawing
    // covers all of it. It has to come before the context is destroyed.
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    ok = ok && EncodeSurfacePng(surface, png);
    cairo_surface_destroy(surface);
    if (!ok) return std::nullopt;
    return std::string(png.begin(), png.end());
  }
  // Declared before the surface because the stream callback appends to it until the surface is
  // finished; it holds a complete file only after that.
  std::string bytes;
  cairo_surface_t* surface =
      format == SectionFormat::kPdf
          ? cairo_pdf_surface_create_for_stream(AppendToString, &bytes, view.width, view.height)
          : cairo_svg_surface_create_for_stream(AppendToString, &bytes, view.width, view.height);
  cairo_t* cr = cairo_create(surface);
  DrawSection(cr, section, regions, view);
  bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // The page is written out here, its last bytes at the finish.
  if (format == SectionFormat::kPdf) cairo_surface_show_page(surface);
  cairo_surface_finish(surface);
  // Checked after the finish so that an error while the last bytes are written counts as well.
  ok = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!ok) return std::nullopt;
  return bytes;
}

// For a caller that already has the regions. They must belong to this section, as the drawing
// pairs them with its layers by index.
bool WriteSectionFile(const Section& section, const std::vector<std::vector<LayerRegion>>& regions,
                      SectionFormat format, const std::filesystem::path& path, double zscale) {
  if (format == SectionFormat::kCsv) return WriteSectionCsv(section, path);
  const std::optional<std::string> bytes = SectionDrawingBytes(section, regions, format, zscale);
  // Through a temporary file: a full disk or a stop leaves no cut file under the name.
  return bytes && !WriteFileAtomically(path, *bytes);
}

}  // namespace vorlen
