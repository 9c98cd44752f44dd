/*
 * Writes the files of the chosen steps while a run goes on. StepDone exports a step at once or,
 * for "last", keeps its snapshot until RunEnded; the first failure sets a flag that stops further
 * exports.
 */
#include "shell/export_observer.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/message_log.h"

namespace vorlen {

ExportObserver::ExportObserver(std::filesystem::path folder, ExportFormats formats,
                               ExportSteps steps, MessageLog& log, ExportMesh mesh)
    : folder_(std::move(folder)), formats_(formats), steps_(std::move(steps)), log_(log), mesh_(mesh) {}

void ExportObserver::StepDone(const StructureSnapshot& snapshot, const ProcessStep&) {
  if (failed_) return;
  // Noted before the export, so a step whose files could not be written is still not reported by
  // MissingSteps.
  seen_.push_back(snapshot.step_number);
  if (steps_.WantsAsItComes(snapshot.step_number)) Export(snapshot);
  if (failed_) throw ObserverFailure("export failed");
  if (steps_.last) latest_ = snapshot;
}

// A failure here throws nothing, unlike in StepDone; the caller learns of it from failed().
void ExportObserver::RunEnded(bool) {
  // After a failed step "last" is the last one that finished, as its picture is.
  if (latest_ && !failed_) Export(*latest_);
  latest_.reset();
}

std::vector<std::int32_t> ExportObserver::MissingSteps() const {
  std::vector<std::int32_t> missing;
  for (std::int32_t number : steps_.numbers) {
    if (std::find(seen_.begin(), seen_.end(), number) == seen_.end()) missing.push_back(number);
  }
  return missing;
}

void ExportObserver::Export(const StructureSnapshot& snapshot) {
  if (const auto failure = ExportStep(snapshot, folder_, formats_, mesh_)) {
    log_.AddLine(fmt::format("ERROR: could not write {}: {}", failure->path.string(), failure->reason));
    failed_ = true;
    return;
  }
  ++exported_;
}

}  // namespace vorlen
