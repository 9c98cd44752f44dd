/*
 * Reads a measurement file against a stack's process into a recorder, and later writes that
 * recorder's rows as one CSV or JSON table.
 */
#include "measure_observer.h"

#include <fmt/format.h>

#include <vector>

#include "base/atomic_file.h"
#include "measure/measurement_reader.h"

namespace vorlen {

bool MeasureObserver::Read(const LayerStack& stack, MessageLog& log) {
  std::vector<Measurement> list;
  // A fault returns before recorder_ is touched, so measurements from an earlier Read stay in
  // force.
  if (ReadMeasurementFileReported(list, file_, stack.process, log) != 0) return false;
  const auto step_count = static_cast<std::int32_t>(stack.process.steps.size());
  if (recorder_) {
    // A repeated Read keeps the recorder object and replaces its list and step count.
    recorder_->Replace(std::move(list), step_count);
  } else {
    recorder_ = std::make_unique<MeasurementRecorder>(std::move(list), step_count, *log_);
  }
  return true;
}

bool MeasureObserver::Write(const std::filesystem::path& folder, bool json, MessageLog& log) const {
  // Without a successful Read there are no rows, yet the file is still written.
  const std::vector<MeasurementRow> rows =
      recorder_ ? recorder_->Rows() : std::vector<MeasurementRow>{};
  const std::string text = json ? MeasurementsJson(rows) : MeasurementsCsv(rows);
  const std::filesystem::path path = folder / (json ? "measurements.json" : "measurements.csv");
  if (const auto failure = WriteFileAtomically(path, text)) {
    log.AddLine(fmt::format("ERROR: could not write {}: {}", path.string(), failure->reason));
    return false;
  }
  log.AddLine(fmt::format("{} measurements saved to \"{}\"", rows.size(), path.string()));
  return true;
}

}  // namespace vorlen
