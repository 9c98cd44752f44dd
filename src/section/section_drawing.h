#pragma once
// Drawing a section with Cairo: each layer's regions filled in its colour and alpha with
// a thin darker outline, axes with ticks and labels (distance along the cut and height in
// micrometres, nanometres when the height axis spans less than 1 um), a legend of the
// materials shown and a caption with the step and the cut's ends. True scale unless the
// structure is flatter than 1/20 of the cut: then the heights are exaggerated so that the
// structure fills about a quarter of the plot, and the drawing says "vertical ×K".

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "section/layer_regions.h"
#include "section/section.h"

namespace vorlen {

enum class SectionFormat { kSvg, kPng, kPdf, kCsv };

// "svg", "png", "pdf" or "csv"; nothing for any other word.
std::optional<SectionFormat> ParseSectionFormat(std::string_view word);
// ".svg", ".png", ".pdf" or ".csv".
std::string_view SectionExtension(SectionFormat format);

// Where the section lands in a drawing of a given size (pixels for PNG, points for SVG and
// PDF). Device y grows downwards.
struct SectionView {
  int width = 0;
  int height = 0;
  double plot_left = 0.0;  // the plot area
  double plot_top = 0.0;
  double plot_width = 0.0;
  double plot_height = 0.0;
  double distance_min = 0.0;  // micrometres at the plot's left edge
  double height_min = 0.0;    // micrometres at the plot's bottom edge
  double height_max = 0.0;    // and at its top edge
  double scale_x = 1.0;       // device units per micrometre along the cut
  double scale_z = 1.0;       // device units per micrometre of height
  double exaggeration = 1.0;  // scale_z / scale_x
  bool nanometres = false;    // the height axis is labelled in nm

  double ToX(double distance) const { return plot_left + (distance - distance_min) * scale_x; }
  double ToY(double height) const {
    return plot_top + plot_height - (height - height_min) * scale_z;
  }
  double DistanceAt(double x) const { return distance_min + (x - plot_left) / scale_x; }
  double HeightAt(double y) const { return height_min + (plot_top + plot_height - y) / scale_z; }
};

// A tick step of 1, 2 or 5 x 10^n giving at most `max_ticks` intervals over `span`.
double TickStep(double span, double max_ticks);

inline constexpr int kSectionDrawingWidth = 1200;
inline constexpr int kSectionDrawingHeight = 600;

// Lays the section out in a drawing of width x height. `zscale` > 0 fixes the vertical
// exaggeration; 0 chooses it by the rule above.
SectionView LayOutSection(const Section& section,
                          const std::vector<std::vector<LayerRegion>>& regions, int width,
                          int height, double zscale);

// Draws everything onto `cr` (whose user space is the view's device space).
void DrawSection(cairo_t* cr, const Section& section,
                 const std::vector<std::vector<LayerRegion>>& regions, const SectionView& view);

// A drawing in memory: Cairo's ARGB32 (premultiplied, native-endian 32-bit words), rows
// `stride` bytes apart, top row first.
struct SectionPixels {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> data;
};
SectionPixels DrawSectionPixels(const Section& section,
                                const std::vector<std::vector<LayerRegion>>& regions,
                                const SectionView& view);

// An image surface of Cairo (ARGB32 or RGB24, painted opaque) as an 8-bit RGB PNG by the
// one encoder (base/png_writer.h), appended to out. Cairo's own writer compresses at
// zlib's default level, which costs more than the drawing itself; the drawing style gives
// files of about the same size for flat colours.
bool EncodeSurfacePng(cairo_surface_t* surface, std::vector<std::uint8_t>& out);

// The section drawn as a file of the format (svg, png or pdf) at the standard drawing
// size, in memory: the file's bytes, for a page that embeds them; nothing when Cairo fails
// or for csv (a table, WriteSectionCsv).
std::optional<std::string> SectionDrawingBytes(const Section& section,
                                               const std::vector<std::vector<LayerRegion>>& regions,
                                               SectionFormat format, double zscale = 0.0);

// Writes the section as one file of the format at the standard drawing size (csv writes
// the table). False when the file cannot be written; a file left half written is removed.
bool WriteSectionFile(const Section& section, SectionFormat format,
                      const std::filesystem::path& path, double zscale = 0.0);
// The same with the section's regions already made (a section kept after its snapshot's
// arrays were let go: the regions carry the exact layer ends).
bool WriteSectionFile(const Section& section, const std::vector<std::vector<LayerRegion>>& regions,
                      SectionFormat format, const std::filesystem::path& path, double zscale = 0.0);

}  // namespace vorlen
