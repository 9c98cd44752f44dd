#include "shell/rerun_plan.h"

#include <fmt/format.h>

#include "base/message_log.h"
#include "run/run_process.h"
#include "shell/change_detector.h"

namespace vorlen {

RerunStart PrepareRerun(const RunHistory& history, LayerStack& stack, MessageLog& log) {
  RerunStart start;
  StepChange change;
  change.full_run = true;
  if (history.has_inputs()) {
    change = FindFirstChange(history.process(), history.masks(), stack.process, stack.mask_polygons);
  }
  // Only the steps the last run finished can be restored (it may have failed or stopped).
  const auto finished = static_cast<std::int32_t>(history.snapshots().size());
  if (!change.full_run && change.unchanged > finished) change.unchanged = finished;
  if (!change.full_run && change.unchanged == 0) change.full_run = true;
  const std::string line = ChangeLine(change);
  if (!line.empty()) log.AddLine(line);
  if (change.full_run) return start;
  try {
    RestoreSnapshot(stack, *history.Step(change.unchanged));
  } catch (...) {
    log.AddLine(fmt::format("ERROR: structure setup failed: {}",
                            FailureReason(std::current_exception())));
    start.ok = false;
    return start;
  }
  start.first = static_cast<std::size_t>(change.unchanged);
  start.nothing_changed = change.nothing_changed();
  return start;
}

}  // namespace vorlen
