/*
 * Connects a measurement file to a process run and its reruns through one shared recorder. Read
 * creates the recorder or replaces its measurements, LatestRerunStart tells how many steps a rerun
 * may keep, and PrepareRerun brings the kept steps up to date from their snapshots. Until a first
 * Read succeeds there is no recorder: the rerun methods then change nothing, and Write saves an
 * empty result.
 */
#include "measure/measurement_observer.h"

#include <fmt/format.h>

#include <vector>

#include "base/atomic_file.h"
#include "measure/measurement_reader.h"

namespace vorlen {

std::optional<MeasurementFormat> ParseMeasurementFormat(std::string_view text) {
  if (text == "csv") return MeasurementFormat::kCsv;
  if (text == "json") return MeasurementFormat::kJson;
  return std::nullopt;
}

std::string_view MeasurementsFileName(MeasurementFormat format) {
  return format == MeasurementFormat::kJson ? "measurements.json" : "measurements.csv";
}

bool MeasurementObserver::Read(const ProcessFile& process, MessageLog& log) {
  std::vector<Measurement> list;
  // A failed read returns before recorder_ is touched, so earlier measurements stay in place.
  if (ReadMeasurementFileReported(list, file_, process, log) != 0) return false;
  const auto step_count = static_cast<std::int32_t>(process.steps.size());
  if (recorder_) {
    recorder_->Replace(std::move(list), step_count);
  } else {
    recorder_ = std::make_unique<MeasurementRecorder>(std::move(list), step_count, *log_);
  }
  return true;
}

void MeasurementObserver::PrepareRerun(const RunHistory& history, std::size_t kept) {
  if (!recorder_) return;
  // Steps count from 1: with kept = 3, results from step 4 on are forgotten, and steps 1 to 3 are
  // measured from history where a changed measurement wants them.
  const auto first_run = static_cast<std::int32_t>(kept) + 1;
  recorder_->ForgetFrom(first_run);
  for (std::int32_t step = 1; step < first_run; ++step) {
    if (!recorder_->ChangedWants(step)) continue;
    if (const auto snapshot = history.Step(step)) recorder_->MeasureChanged(*snapshot);
  }
}

std::int32_t MeasurementObserver::LatestRerunStart(const RunHistory& history,
                                                   std::int32_t limit) const {
  if (!recorder_) return limit;
  for (std::int32_t step = 1; step <= limit; ++step) {
    // If step 3 is the first that a changed measurement wants but history lacks, 2 is returned, so
    // that step 3 is not among those kept.
    if (recorder_->ChangedWants(step) && history.Step(step) == nullptr) return step - 1;
  }
  return limit;
}

bool MeasurementObserver::Write(const std::filesystem::path& folder, MeasurementFormat format,
                                MessageLog& log) const {
  const std::vector<MeasurementRow> rows =
      recorder_ ? recorder_->Rows() : std::vector<MeasurementRow>{};
  const std::string text =
      format == MeasurementFormat::kJson ? MeasurementsJson(rows) : MeasurementsCsv(rows);
  const std::filesystem::path path = folder / MeasurementsFileName(format);
  if (const auto failure = WriteFileAtomically(path, text)) {
    log.AddLine(fmt::format("ERROR: could not write {}: {}", path.string(), failure->reason));
    return false;
  }
  log.AddLine(fmt::format("{} measurements saved to \"{}\"", rows.size(), path.string()));
  return true;
}

}  // namespace vorlen
