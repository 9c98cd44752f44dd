#pragma once
// The exports of a run: after every finished step it writes the chosen files of that step
// (when the step is chosen) into the export folder, so that beyond the run it holds at
// most one step's files. With --export-steps last it keeps the latest snapshot (whose
// arrays the run shares) and writes it when the run ends.

#include <filesystem>
#include <optional>
#include <vector>

#include "engine/structure_snapshot.h"
#include "export/step_export.h"
#include "run/step_observer.h"

namespace vorlen {

class MessageLog;

class ExportObserver final : public StepObserver {
 public:
  ExportObserver(std::filesystem::path folder, ExportFormats formats, ExportSteps steps,
                 MessageLog& log, ExportMesh mesh = ExportMesh::kFull);

  // A failed export has written "ERROR: could not write {}: {}" and throws
  // ObserverFailure, which ends the run.
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override;
  void RunEnded(bool completed) override;

  // An export failed and nothing more is exported; the run should end with exit code 1.
  bool failed() const { return failed_; }
  // The steps whose files were written.
  std::int32_t exported() const { return exported_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The listed step numbers that no finished step had (after RunEnded).
  std::vector<std::int32_t> MissingSteps() const;

 private:
  void Export(const StructureSnapshot& snapshot);

  std::filesystem::path folder_;
  ExportFormats formats_;
  ExportSteps steps_;
  MessageLog& log_;
  ExportMesh mesh_;
  std::optional<StructureSnapshot> latest_;
  std::vector<std::int32_t> seen_;
  bool failed_ = false;
  std::int32_t exported_ = 0;
};

}  // namespace vorlen
