/*
 * Compares two versions of a process and its masks to find how many leading steps can be kept, and
 * words the result for the user. Setup is compared first, since any difference there calls for a
 * full run; then the steps are walked from the front up to the first that differs. Mask polygons
 * count only at photo steps, through the layer the step uses.
 */
#include "shell/change_detector.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

namespace vorlen {

namespace {

// Values are compared exactly, without tolerance, so the smallest change to the window or camera
// angle counts.
bool SameSetup(const ProcessFile& a, const ProcessFile& b) {
  return std::tie(a.grid_n, a.window_dx, a.window_dy, a.window_x, a.window_y, a.camera_angle,
                  a.show_heights, a.show_legend, a.cell_name) ==
         std::tie(b.grid_n, b.window_dx, b.window_dy, b.window_x, b.window_y, b.camera_angle,
                  b.show_heights, b.show_legend, b.cell_name);
}

bool SamePolygon(const MaskPolygon& a, const MaskPolygon& b) {
  // Giving std::equal both ends makes polygons of different length unequal instead of reading past
  // the shorter one. The same shape started from another corner counts as different.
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
  // Both lists must run out together; a polygon left over in one was added or removed. A layer
  // with no polygons in either list counts as the same.
  return i == a.end() && j == b.end();
}

}  // namespace

// A field added to ProcessStep must be entered in both lists at the same place, or a change to it
// goes unnoticed.
bool SameStep(const ProcessStep& a, const ProcessStep& b) {
  return std::tie(a.dark_mask, a.kind, a.alpha, a.color[0], a.color[1], a.color[2], a.depth, a.dop,
                  a.iso, a.resolution, a.step_coverage, a.taper, a.thickness, a.mask_id,
                  a.legend_name, a.photo_name, a.material, a.material_type, a.title, a.step_name,
                  a.targets) ==
         std::tie(b.dark_mask, b.kind, b.alpha, b.color[0], b.color[1], b.color[2], b.depth, b.dop,
                  b.iso, b.resolution, b.step_coverage, b.taper, b.thickness, b.mask_id,
                  b.legend_name, b.photo_name, b.material, b.material_type, b.title, b.step_name,
                  b.targets);
}

StepChange FindFirstChange(const ProcessFile& old_file, const std::vector<MaskPolygon>& old_masks,
                           const ProcessFile& new_file,
                           const std::vector<MaskPolygon>& new_masks) {
  StepChange change;
  change.new_step_count = static_cast<std::int32_t>(new_file.steps.size());
  if (!SameSetup(old_file, new_file)) {
    change.full_run = true;
    return change;
  }
  const std::size_t common = std::min(old_file.steps.size(), new_file.steps.size());
  std::size_t k = 0;
  for (; k < common; ++k) {
    const ProcessStep& a = old_file.steps[k];
    const ProcessStep& b = new_file.steps[k];
    if (!SameStep(a, b)) break;
    // SameStep has already matched the mask ids, so either step's id would serve here.
    if (b.kind == StepType::Photo && !SameMaskLayer(b.mask_id, old_masks, new_masks)) break;
  }
  // k counts the equal steps and is also the index of the first one that differs. If a five-step
  // file gains two steps at its end, k is 5.
  change.unchanged = static_cast<std::int32_t>(k);
  // Even the substrate differs: nothing is kept.
  if (k == 0) change.full_run = true;
  return change;
}

std::string ChangeLine(const StepChange& change) {
  // Tested first, so a full run yields no message whatever the step count holds.
  if (change.full_run) return "";
  if (change.nothing_changed()) return "No step changed";
  // The text counts steps from 1: with three unchanged, it reads "Steps 1 to 3 unchanged: running
  // from step 4".
  return fmt::format("Steps 1 to {} unchanged: running from step {}", change.unchanged,
                     change.unchanged + 1);
}

}  // namespace vorlen
