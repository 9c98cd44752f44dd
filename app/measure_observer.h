#pragma once
// The measurements of a command-line run: read against the process once its structure is
// set up (before any step), taken after each step through a MeasurementRecorder, and
// written as measurements.csv (or .json) into the run's folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/message_log.h"
#include "engine/layer_stack.h"
#include "measure/measurement_recorder.h"
#include "shell/step_observer.h"

namespace vorlen {

class MeasureObserver final : public StepObserver {
 public:
  MeasureObserver(std::filesystem::path file, MessageLog& log) : file_(std::move(file)), log_(&log) {}

  // Reads the measurement file against the stack's process, with the reader's lines; false
  // on a fault (the run then ends as a setup fault, exit 1). A watch calls it again before
  // each re-run: the recorder keeps the rows that stay valid.
  bool Read(const LayerStack& stack, MessageLog& log);

  void StepDone(const StructureSnapshot& snapshot, const ProcessStep&) override {
    if (recorder_) recorder_->StepDone(snapshot);
  }

  MeasurementRecorder* recorder() { return recorder_.get(); }
  bool Broken() const { return recorder_ && recorder_->Broken(); }

  // Writes the table into `folder` as measurements.csv (json: measurements.json); false,
  // with an ERROR line, when it cannot be written whole.
  bool Write(const std::filesystem::path& folder, bool json, MessageLog& log) const;

 private:
  std::filesystem::path file_;
  MessageLog* log_;
  std::unique_ptr<MeasurementRecorder> recorder_;
};

}  // namespace vorlen
