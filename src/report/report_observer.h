#pragma once
// What a run's report needs from its steps, gathered as the run goes: every step's number
// and title, and for the chosen steps the packed 3-D meshes and a section along each cut
// line (SVG). The snapshot's arrays are not kept beyond the step, except the last one's
// when only the last step is chosen (decided when the run ends).

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/structure_snapshot.h"
#include "export/step_export.h"
#include "report/report_page.h"
#include "report/step_meshes.h"
#include "run/step_observer.h"
#include "section/cut_line.h"

namespace vorlen {

class ReportObserver final : public StepObserver {
 public:
  // `steps` chooses the steps shown in 3-D and cut; `lines` are clipped to the window.
  ReportObserver(ExportSteps steps, std::vector<CutLine> lines);

  // Called again before a re-run: the lines clipped to the new window.
  void SetLines(std::vector<CutLine> lines) { lines_ = std::move(lines); }
  const std::vector<CutLine>& lines() const { return lines_; }

  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override;
  void RunEnded(bool completed) override;

  // Every completed step (number, title), without times or pictures.
  const std::vector<ReportStep>& steps() const { return steps_; }
  const std::vector<StepMeshes>& meshes() const { return meshes_; }
  const std::vector<ReportFigure>& sections() const { return sections_; }
  // The highest top of any layer over the chosen steps (for the camera), micrometres.
  double top() const { return top_; }
  // The listed step numbers that no completed step had (after RunEnded).
  std::vector<std::int32_t> MissingSteps() const;

 private:
  void Take(const StructureSnapshot& snapshot);

  ExportSteps choice_;
  std::vector<CutLine> lines_;
  std::vector<ReportStep> steps_;
  std::vector<StepMeshes> meshes_;
  std::vector<ReportFigure> sections_;
  std::vector<std::int32_t> section_steps_;  // the step of each section
  std::optional<StructureSnapshot> latest_;
  double top_ = 0.0;
};

}  // namespace vorlen
