#include "shell/change_detector.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <tuple>

#include <fmt/format.h>

namespace vorlen {

namespace {

using Outline = std::vector<std::pair<double, double>>;

// A polygon as the photo step sees it, whatever way a layout writer put it down: without
// its closing vertex and repeated vertices, counter-clockwise, starting at its smallest
// vertex (the mask is filled by crossings, so neither the start nor the direction counts).
Outline Canonical(const MaskPolygon& polygon) {
  Outline points;
  points.reserve(polygon.points.size());
  for (const MaskPolygon::Point& p : polygon.points) {
    if (points.empty() || points.back() != std::pair{p.x, p.y}) points.emplace_back(p.x, p.y);
  }
  while (points.size() > 1 && points.back() == points.front()) points.pop_back();
  if (points.size() < 2) return points;
  double area = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& [x0, y0] = points[i];
    const auto& [x1, y1] = points[(i + 1) % points.size()];
    area += x0 * y1 - x1 * y0;
  }
  if (area < 0.0) std::reverse(points.begin(), points.end());
  std::rotate(points.begin(), std::min_element(points.begin(), points.end()), points.end());
  return points;
}

// The polygons of one mask in a canonical order: the same set in both lists, whatever their
// order, start vertices and directions, is the same mask.
std::vector<Outline> CanonicalMask(const std::vector<MaskPolygon>& masks, std::uint32_t layer,
                                   std::int32_t datatype) {
  std::vector<Outline> outlines;
  for (const MaskPolygon& p : masks) {
    if (OnMask(p, layer, datatype)) outlines.push_back(Canonical(p));
  }
  std::sort(outlines.begin(), outlines.end());
  return outlines;
}

}  // namespace

StepChange FindFirstChange(const ProcessFile& old_file, const std::vector<MaskPolygon>& old_masks,
                           const ProcessFile& new_file,
                           const std::vector<MaskPolygon>& new_masks) {
  StepChange change;
  change.new_step_count = static_cast<std::int32_t>(new_file.steps.size());
  if (old_file.setup() != new_file.setup()) {
    change.full_run = true;
    change.setup = FindSetupChange(old_file.setup(), new_file.setup());
    return change;
  }
  const std::size_t common = std::min(old_file.steps.size(), new_file.steps.size());
  std::size_t k = 0;
  for (; k < common; ++k) {
    const ProcessStep& a = old_file.steps[k];
    const ProcessStep& b = new_file.steps[k];
    if (a != b) break;
    if (b.kind == StepType::Photo &&
        CanonicalMask(old_masks, b.mask_id, b.mask_datatype) !=
            CanonicalMask(new_masks, b.mask_id, b.mask_datatype)) {
      break;
    }
  }
  change.unchanged = static_cast<std::int32_t>(k);
  // Even the substrate differs: nothing is kept.
  if (k == 0) change.full_run = true;
  return change;
}

SetupChange FindSetupChange(const ProcessSetup& a, const ProcessSetup& b) {
  if (std::tie(a.grid_n, a.camera_angle, a.show_heights, a.show_legend) !=
      std::tie(b.grid_n, b.camera_angle, b.show_heights, b.show_legend)) {
    return SetupChange::kSettings;
  }
  if (std::tie(a.window_x, a.window_y, a.window_dx, a.window_dy) !=
      std::tie(b.window_x, b.window_y, b.window_dx, b.window_dy)) {
    return SetupChange::kLocation;
  }
  if (a.cell_name != b.cell_name) return SetupChange::kCell;
  // A member the lines above do not name: any change of the setup runs every step.
  return a == b ? SetupChange::kNone : SetupChange::kSettings;
}

std::string ChangeLine(const StepChange& change) {
  if (change.full_run) {
    switch (change.setup) {
      case SetupChange::kSettings:
        return "Running from step 1: the settings changed";
      case SetupChange::kLocation:
        return "Running from step 1: the location changed";
      case SetupChange::kCell:
        return "Running from step 1: the cell changed";
      case SetupChange::kNone:
        break;
    }
    return "";
  }
  if (change.nothing_changed()) return "No step changed";
  return fmt::format("Steps 1 to {} unchanged: running from step {}", change.unchanged,
                     change.unchanged + 1);
}

}  // namespace vorlen
