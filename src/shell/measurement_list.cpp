/*
 * Builds the caption and rows of the measurements list. SetFile only notes the path and forgets
 * earlier results; Show reads the file when needed, then measures the given step or sets a caption
 * saying why there are no rows.
 */
#include "shell/measurement_list.h"

#include <fmt/format.h>

#include "measure/measurement_reader.h"
#include "measure/measurement_table.h"

namespace vorlen {

std::string LimitText(const Measurement& m) {
  if (m.min && m.max) return FormatMeasureValue(*m.min) + " to " + FormatMeasureValue(*m.max);
  if (m.min) return "at least " + FormatMeasureValue(*m.min);
  if (m.max) return "at most " + FormatMeasureValue(*m.max);
  return {};
}

void MeasurementList::SetFile(const std::filesystem::path& file) {
  file_ = file;
  // Forgetting the process forces a new read, even when the same file is chosen again.
  read_for_.reset();
  measurements_.clear();
  faulty_ = false;
}

void MeasurementList::Show(const ProcessFile* process, const StructureSnapshot* snapshot,
                           MessageLog& log, const std::string& absent) {
  // Cleared first, so no early return leaves rows of another step.
  rows_.clear();
  if (!file_) {
    caption_ = "No measurements loaded";
    return;
  }
  if (process != nullptr && !(read_for_ && *read_for_ == *process)) {
    // Noted before reading, so a faulty file is not read and reported again at each Show.
    read_for_ = *process;
    faulty_ = ReadMeasurementFileReported(measurements_, *file_, *process, log) != 0;
  }
  // Tested before the null checks, so faults found earlier stay in the caption even without a
  // step.
  if (faulty_) {
    caption_ = "The measurement file has faults (see the messages)";
    return;
  }
  if (process == nullptr || snapshot == nullptr) {
    caption_ = snapshot == nullptr && !absent.empty() ? absent : "Run a process to measure it";
    return;
  }
  caption_ = fmt::format("Step {}: {}", snapshot->step_number, snapshot->title);
  const auto step_count = static_cast<std::int32_t>(process->steps.size());
  for (const Measurement& m : measurements_) {
    // The step count goes along because the selection is judged against the whole process.
    if (!m.steps.Wants(snapshot->step_number, step_count)) continue;
    const MeasurementRow row = MeasureRow(m, *snapshot);
    MeasurementListRow shown;
    shown.name = m.name;
    shown.value = row.value ? FormatMeasureValue(*row.value) : "none";
    shown.limit = LimitText(m);
    shown.broken = row.Broken();
    if (shown.broken) {
      // A broken row that is not too low is taken as too high.
      shown.reason = row.result == MeasureResult::kLow ? "below the minimum" : "above the maximum";
    }
    rows_.push_back(std::move(shown));
  }
}

}  // namespace vorlen
