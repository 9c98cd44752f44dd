/*
 * Gathers what the report page shows while a run goes. StepDone notes every finished step and
 * gives the ones wanted at once to Take, which packs the meshes and draws a section along each cut
 * line. When the last step is wanted, StepDone keeps a copy of the newest snapshot instead, and
 * RunEnded gives that copy to Take. sections_ and section_steps_ run in parallel, so they have to
 * grow and shrink together.
 */
#include "report/report_observer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/debug_trace.h"
#include "base/steady_clock.h"
#include "section/layer_regions.h"
#include "section/section.h"
#include "section/section_svg.h"

namespace vorlen {

ReportObserver::ReportObserver(ExportSteps steps, std::vector<CutLine> lines)
    : choice_(std::move(steps)), lines_(std::move(lines)) {}

void ReportObserver::StepDone(const StructureSnapshot& snapshot, const ProcessStep&) {
  // A re-run replaces the steps from the first it runs again.
  auto from = [&](auto& items, auto number_of) {
    // With steps 1 to 5 recorded, a snapshot numbered 3 drops 3, 4 and 5, so step 3 is appended in
    // order and not listed twice.
    items.erase(
        std::remove_if(items.begin(), items.end(),
                       [&](const auto& item) { return number_of(item) >= snapshot.step_number; }),
        items.end());
  };
  from(steps_, [](const ReportStep& s) { return s.number; });
  from(meshes_, [](const StepMeshes& s) { return s.number; });
  // Goes backwards so that an erase does not shift the entries still to be looked at. The two
  // erases share one index and keep the pair in line.
  for (std::size_t i = sections_.size(); i-- > 0;) {
    if (section_steps_[i] >= snapshot.step_number) {
      sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(i));
      section_steps_.erase(section_steps_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  steps_.push_back({snapshot.step_number, snapshot.title, std::nullopt, {}});
  if (choice_.WantsAsItComes(snapshot.step_number)) Take(snapshot);
  if (choice_.last) latest_ = snapshot;
}

void ReportObserver::RunEnded(bool) {
  // After a failed step "last" is the last one that finished, as its picture is.
  if (latest_) Take(*latest_);
  // Frees the copied arrays and keeps a further RunEnded from adding the same step twice.
  latest_.reset();
}

std::vector<std::int32_t> ReportObserver::MissingSteps() const {
  std::vector<std::int32_t> missing;
  for (std::int32_t number : choice_.numbers) {
    const bool seen = std::any_of(steps_.begin(), steps_.end(),
                                  [&](const ReportStep& s) { return s.number == number; });
    if (!seen) missing.push_back(number);
  }
  return missing;
}

void ReportObserver::Take(const StructureSnapshot& snapshot) {
  const auto start = std::chrono::steady_clock::now();
  meshes_.push_back(EncodeStepMeshes(snapshot));
  const double mesh_seconds = ElapsedSeconds(start);
  for (const LayerSnapshot& layer : snapshot.layers) {
    if (!layer.top) continue;
    const Grid& g = snapshot.grid;
    const std::int32_t mx = g.MarginNodesX(), my = g.MarginNodesY();
    for (std::int32_t m = my; m < g.grid_m - my; ++m) {
      for (std::int32_t n = mx; n < g.grid_n - mx; ++n) {
        const std::size_t i = g.Index(n, m);
        // Where top equals bottom the layer has no thickness at that node, so its height does not
        // count. The margin nodes outside the window are left out by the loop bounds.
        if ((*layer.top)[i] != (*layer.bottom)[i]) top_ = std::max(top_, double((*layer.top)[i]));
      }
    }
  }
  for (const CutLine& line : lines_) {
    const Section section = SampleSection(snapshot, line);
    const std::optional<std::string> svg = SectionSvgText(section, AllLayerRegions(section));
    // A line without a drawing adds to neither vector.
    if (!svg) continue;
    sections_.push_back(
        {fmt::format("Step {}: {}, cut from ({:g}, {:g}) um to ({:g}, {:g}) um",
                     snapshot.step_number, snapshot.title, line.x0, line.y0, line.x1, line.y1),
         *svg});
    section_steps_.push_back(snapshot.step_number);
  }
  DebugTrace(
      "Report of step {}: meshes {:.1f} ms ({} bytes packed, {} deflated), sections {:.1f} ms",
      snapshot.step_number, mesh_seconds * 1e3, meshes_.back().packed_bytes,
      meshes_.back().deflated_bytes, (ElapsedSeconds(start) - mesh_seconds) * 1e3);
}

}  // namespace vorlen
