#pragma once
// How many bytes the files of a run will take, worked out before its first step, so that a
// run whose outputs cannot fit on the disk is refused instead of filling it hours later.
//
// What is exact and what is not:
//   - BMP pictures: exact for the picture sizes given (header + 4 bytes a pixel); the
//     caller's heights are an approximation (the structure's height is not known yet).
//   - PNG pictures: an approximation, a fixed share of the BMP's bytes (PNG packs the flat
//     background and the shaded faces to a few per cent; measured on the examples).
//   - Full-mesh glb and STL: exact for a layer that covers the whole window (top, bottom and
//     the walls round the window); a patterned layer has fewer faces and more walls, which
//     on the examples comes to less. The layer count is an upper bound too (etches that
//     empty a layer are not foreseen).
//   - Simplified meshes: an approximation, a share of the full mesh that falls as the grid
//     grows (their size depends on the shapes).
//   - vti: an upper bound (the height arrays before compression).
//   - Sections and the dump: upper bounds from the longest line a sample or node can take.
// Sizes are doubles: a plan far beyond any disk still compares correctly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/process_file.h"

namespace vorlen {

enum class PictureFile { kBmp, kPng };
enum class SectionFile { kSvg, kPng, kPdf, kCsv };

struct PictureOutput {
  PictureFile format = PictureFile::kBmp;
  std::int32_t width = 0;
  std::vector<std::int32_t> heights;  // per step (the last one holds for any steps beyond)
  bool last_only = false;             // the last step's picture only (a sweep's variants)
};

struct ExportOutput {
  bool glb = false;
  bool stl = false;
  bool vti = false;
  bool simplified = false;
};

struct SectionOutput {
  SectionFile format = SectionFile::kSvg;
  std::int64_t samples = 0;  // along the cut line
};

struct OutputPlan {
  std::int64_t grid_nodes = 0;    // grid_n * grid_m (the dump and the vti hold every node)
  std::int64_t window_n = 0;      // the window's nodes along x and y (the meshes')
  std::int64_t window_m = 0;
  std::vector<ProcessStep> steps;  // of the whole process
  std::size_t first_step = 0;      // 0-based: a re-run writes the files from this step on
  std::optional<PictureOutput> pictures;  // one per step
  std::optional<ExportOutput> exports;
  std::vector<bool> export_steps;   // per step: exported (missing entries: not exported)
  std::optional<SectionOutput> sections;
  std::vector<bool> section_steps;  // per step: cut
};

struct OutputEstimate {
  double pictures = 0.0;
  double exports = 0.0;
  double sections = 0.0;
  double dump = 0.0;  // the largest VertexData.txt, twice: the new one is written beside the old
  double Total() const { return pictures + exports + sections + dump; }
};

// The most layers the structure can hold after each step (the substrate's step 1 holds one):
// every step that lays down a film or a resist adds one, a strip takes the resists away.
std::vector<std::int32_t> MostLayersAfterSteps(const std::vector<ProcessStep>& steps);

OutputEstimate EstimateOutputBytes(const OutputPlan& plan);

// Bytes as the messages give them: "34", "2.5", "0.0042" (gigabytes of 10^9 bytes).
std::string GigabytesText(double bytes);

}  // namespace vorlen
