#include "run/output_estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vorlen {

namespace {

// Measured on the examples at -N 200, 400 and 800: a PNG picture took 1.7 to 3.3 % of its
// BMP (4.9 % at most for one picture); a simplified mesh 6 to 22 % of the full one, the
// share falling as the grid grows (its faces follow the shapes' edges, not the cells): 30
// over the square root of the window's cells holds every example.
constexpr double kPngShareOfBmp = 1.0 / 25.0;
constexpr double kSimplifiedCells = 30.0;
constexpr double kBmpHeader = 54.0;

struct DrawnSection {
  double base;
  double per_layer;
};
constexpr DrawnSection kSvgSection{80e3, 8e3};
constexpr DrawnSection kPngSection{32e3, 4e3};
constexpr DrawnSection kPdfSection{20e3, 1.5e3};

// The longest a number of the text files can be: "-1234.123456789012" for the dump's
// 12 decimals, "-12345.123456" for the section tables' 6, with its separator.
constexpr double kDumpNodeBytes = 46.0;    // "\nCOVER LAYER ID: …\tHEIGHT: …\n" and "\n"
constexpr double kDumpLayerBytes = 97.0;   // "M: …\tN: …\tL: …\tBOT: …\tTOP: …\tTHI: …\n"
constexpr double kCsvValueBytes = 14.0;
constexpr double kCsvHeaderPerLayer = 128.0;

bool Adds(StepType kind) {
  return kind == StepType::Substrate || kind == StepType::Deposition ||
         kind == StepType::Coating || kind == StepType::Photo;
}

// One layer as a full-mesh solid over the window: two triangles a cell on top and as many
// below, and a wall of two triangles on every cell edge round the window.
struct SolidSize {
  double vertices = 0.0;
  double triangles = 0.0;
};
SolidSize FullLayerSolid(const OutputPlan& plan) {
  const double n = static_cast<double>(std::max<std::int64_t>(plan.window_n, 0));
  const double m = static_cast<double>(std::max<std::int64_t>(plan.window_m, 0));
  if (n < 2.0 || m < 2.0) return {};
  const double cells = (n - 1.0) * (m - 1.0);
  const double edges = 2.0 * ((n - 1.0) + (m - 1.0));
  // The walls have vertices of their own (their normals point sideways): six an edge.
  return {2.0 * n * m + 6.0 * edges, 4.0 * cells + 2.0 * edges};
}

double ExportBytes(const OutputPlan& plan, double layers) {
  const ExportOutput& out = *plan.exports;
  const SolidSize solid = FullLayerSolid(plan);
  const double cells = std::max(1.0, solid.triangles / 4.0);
  const double share = out.simplified ? std::min(1.0, kSimplifiedCells / std::sqrt(cells)) : 1.0;
  double bytes = 0.0;
  // glb: position and normal (six floats) a vertex, three 32-bit indices a triangle, and
  // the JSON and padding of one mesh a layer.
  if (out.glb) bytes += 1024.0 + layers * (share * (24.0 * solid.vertices + 12.0 * solid.triangles) + 512.0);
  // Binary STL: an 84-byte head and 50 bytes a facet, one file a layer.
  if (out.stl) bytes += layers * (84.0 + share * 50.0 * solid.triangles);
  // vti: each layer's bottom and top as Float32 of every node, zlib never growing a block
  // by more than a few bytes.
  if (out.vti) {
    const double array = 4.0 * static_cast<double>(plan.grid_nodes);
    bytes += 2048.0 + layers * 2.0 * (array * 1.001 + 256.0);
  }
  return bytes;
}

double SectionBytes(const SectionOutput& out, double layers) {
  switch (out.format) {
    case SectionFile::kSvg:
      return kSvgSection.base + kSvgSection.per_layer * layers;
    case SectionFile::kPng:
      return kPngSection.base + kPngSection.per_layer * layers;
    case SectionFile::kPdf:
      return kPdfSection.base + kPdfSection.per_layer * layers;
    case SectionFile::kCsv:
      return 256.0 + kCsvHeaderPerLayer * layers +
             static_cast<double>(out.samples) * kCsvValueBytes * (3.0 + 2.0 * layers);
  }
  return 0.0;
}

bool Chosen(const std::vector<bool>& steps, std::size_t k) { return k < steps.size() && steps[k]; }

}  // namespace

std::vector<std::int32_t> MostLayersAfterSteps(const std::vector<ProcessStep>& steps) {
  std::vector<std::int32_t> layers;
  layers.reserve(steps.size());
  std::int32_t count = 0;
  std::int32_t resists = 0;
  for (const ProcessStep& step : steps) {
    if (Adds(step.kind)) ++count;
    if (step.kind == StepType::Photo) ++resists;
    if (step.kind == StepType::Strip) {
      count -= resists;
      resists = 0;
    }
    layers.push_back(count);
  }
  return layers;
}

OutputEstimate EstimateOutputBytes(const OutputPlan& plan) {
  OutputEstimate estimate;
  const std::vector<std::int32_t> layers = MostLayersAfterSteps(plan.steps);
  double largest_dump = 0.0;
  for (std::size_t k = plan.first_step; k < plan.steps.size(); ++k) {
    const double live = static_cast<double>(layers[k]);
    if (plan.pictures && (!plan.pictures->last_only || k + 1 == plan.steps.size())) {
      const PictureOutput& pictures = *plan.pictures;
      const std::int32_t height =
          pictures.heights.empty() ? 0 : pictures.heights[std::min(k, pictures.heights.size() - 1)];
      const double bmp = kBmpHeader + 4.0 * static_cast<double>(pictures.width) *
                                          static_cast<double>(std::max(height, 0));
      estimate.pictures += pictures.format == PictureFile::kPng ? bmp * kPngShareOfBmp : bmp;
    }
    if (plan.exports && Chosen(plan.export_steps, k)) estimate.exports += ExportBytes(plan, live);
    if (plan.sections && Chosen(plan.section_steps, k))
      estimate.sections += SectionBytes(*plan.sections, live);
    if (plan.steps[k].kind == StepType::Dump) {
      const double nodes = static_cast<double>(std::max<std::int64_t>(plan.grid_nodes, 0));
      largest_dump = std::max(largest_dump, nodes * (kDumpNodeBytes + kDumpLayerBytes * live));
    }
  }
  // Each dump is written beside the one before and then takes its name.
  estimate.dump = 2.0 * largest_dump;
  return estimate;
}

std::string GigabytesText(double bytes) {
  const double gb = std::max(bytes, 0.0) / 1e9;
  if (gb >= 10.0) return fmt::format("{:.0f}", gb);
  if (gb >= 0.1) return fmt::format("{:.1f}", gb);
  if (gb == 0.0) return "0";
  // Two digits after the leading zeros: 0.0042, 0.000031.
  const int decimals = std::min(12, 1 - static_cast<int>(std::floor(std::log10(gb))));
  return fmt::format("{:.{}f}", gb, decimals);
}

}  // namespace vorlen
