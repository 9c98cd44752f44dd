#pragma once
// The measurements of a run as one of its observers: the file read against the process
// once the structure is set up (before any step), every step measured as the run
// completes it, and the table written into the run's folder. Across the re-runs of a
// watch it keeps the rows that stay valid and measures only what a re-run must.
//
//   MeasurementObserver measurements("checks.txt", log);
//   options.setup_check = [&](const LayerStack& stack, MessageLog& l) {
//     return measurements.Read(stack.process, l);
//   };
//   RunProcess(process, layout, options, {&measurements}, stop, log);
//   measurements.Write(folder, MeasurementFormat::kCsv, log);
//   return measurements.Broken() ? 4 : 0;

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/message_log.h"
#include "measure/measurement_recorder.h"
#include "process/process_file.h"
#include "run/run_history.h"
#include "run/step_observer.h"

namespace vorlen {

enum class MeasurementFormat { kCsv, kJson };

// "csv" or "json"; nothing for anything else.
std::optional<MeasurementFormat> ParseMeasurementFormat(std::string_view text);
// "measurements.csv" or "measurements.json".
std::string_view MeasurementsFileName(MeasurementFormat format);

class MeasurementObserver final : public StepObserver {
 public:
  // `log` gets the lines of every value and must outlive the observer.
  MeasurementObserver(std::filesystem::path file, MessageLog& log)
      : file_(std::move(file)), log_(&log) {}

  // Reads the measurement file against the process, with the reader's lines; false on a
  // fault (the run then ends before its first step, exit 1), and the measurements of an
  // earlier read stay. A watch calls it again before each re-run.
  bool Read(const ProcessFile& process, MessageLog& log);

  // A re-run keeps the steps before index `kept` (RerunStart::first; all of them when no
  // step changed): their rows stay, and the measurements whose text changed are taken on
  // the history's snapshots of them; the rows of the steps from there on wait for the run.
  void PrepareRerun(const RunHistory& history, std::size_t kept);
  // The most steps a re-run may keep so that every measurement whose text changed finds its
  // step: before the first such step the history let go of (within its budget); `limit`
  // when there is none up to it.
  std::int32_t LatestRerunStart(const RunHistory& history, std::int32_t limit) const;

  void StepDone(const StructureSnapshot& snapshot, const ProcessStep&) override {
    if (recorder_) recorder_->StepDone(snapshot);
  }

  // Null before the first successful Read.
  const MeasurementRecorder* recorder() const { return recorder_.get(); }
  bool Broken() const { return recorder_ && recorder_->Broken(); }

  // Writes the table into `folder` under MeasurementsFileName, through the atomic writer,
  // and logs "{n} measurements saved to \"{path}\""; false, with an ERROR line, when it
  // cannot be written.
  bool Write(const std::filesystem::path& folder, MeasurementFormat format, MessageLog& log) const;

 private:
  std::filesystem::path file_;
  MessageLog* log_;
  std::unique_ptr<MeasurementRecorder> recorder_;
};

}  // namespace vorlen
