#include "shell/change_detector.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

namespace vorlen {

namespace {

bool SamePolygon(const MaskPolygon& a, const MaskPolygon& b) {
  return a.layer == b.layer &&
         std::equal(a.points.begin(), a.points.end(), b.points.begin(), b.points.end(),
                    [](const MaskPolygon::Point& p, const MaskPolygon::Point& q) {
                      return p.x == q.x && p.y == q.y;
                    });
}

// The polygons of one mask layer, in extraction order, are the same in both lists.
bool SameMaskLayer(std::uint32_t layer, const std::vector<MaskPolygon>& a,
                   const std::vector<MaskPolygon>& b) {
  auto on_layer = [layer](const MaskPolygon& p) { return p.layer == layer; };
  auto i = std::find_if(a.begin(), a.end(), on_layer);
  auto j = std::find_if(b.begin(), b.end(), on_layer);
  while (i != a.end() && j != b.end()) {
    if (!SamePolygon(*i, *j)) return false;
    i = std::find_if(std::next(i), a.end(), on_layer);
    j = std::find_if(std::next(j), b.end(), on_layer);
  }
  return i == a.end() && j == b.end();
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
    if (b.kind == StepType::Photo && !SameMaskLayer(b.mask_id, old_masks, new_masks)) break;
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
