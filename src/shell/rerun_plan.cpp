/*
 * Decides how much of the last run a re-run can reuse. PrepareRerun finds the first changed step,
 * cuts that down to what the history still holds, restores that structure into the new stack and
 * returns the index to start from. NotKeptLine explains the same gaps in the history to someone
 * browsing the steps. Step numbers count from 1 here, and 0 stands for no step.
 */
#include "shell/rerun_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/message_log.h"
#include "run/run_process.h"
#include "shell/change_detector.h"

namespace vorlen {

namespace {

// "2nd", "4th", "32nd": the K of "every K-th step".
std::string Ordinal(std::int32_t k) {
  // 11 to 13 take "th" in every hundred: 112 gives 12 and stays "112th", while 22 becomes "22nd".
  const std::int32_t tens = k % 100;
  const char* suffix = "th";
  if (tens < 11 || tens > 13) {
    if (k % 10 == 1) suffix = "st";
    if (k % 10 == 2) suffix = "nd";
    if (k % 10 == 3) suffix = "rd";
  }
  return fmt::format("{}{}", k, suffix);
}

}  // namespace

RerunStart PrepareRerun(const RunHistory& history, LayerStack& stack, MessageLog& log,
                        std::int32_t latest_start) {
  RerunStart start;
  StepChange change;
  // Without inputs from an earlier run there is nothing to compare with, so every step runs.
  change.full_run = true;
  if (history.has_inputs()) {
    change = FindFirstChange(history.process(), history.masks(), stack.process, stack.mask_polygons);
  }
  // Only the steps the last run finished can be restored (it may have failed or stopped).
  const auto finished = static_cast<std::int32_t>(history.snapshots().size());
  // If 5 steps are unchanged but the last run finished only 3, the start falls back to 3.
  if (!change.full_run && change.unchanged > finished) change.unchanged = finished;
  if (!change.full_run && change.unchanged == 0) change.full_run = true;
  const std::string line = ChangeLine(change);
  if (!line.empty()) log.AddLine(line);
  if (change.full_run) return start;
  // Within a memory budget the history may have let go of the step to restore: the steps
  // from the nearest kept one on run again (so do those a caller needs to see again).
  const std::int32_t wanted = std::min(change.unchanged, std::max(latest_start, 0));
  // With 10 unchanged steps, latest_start 6 and steps 4 and 8 kept, wanted is 6 and restored is 4:
  // steps 5 to 10 run again.
  const std::int32_t restored = history.KeptAtOrBefore(wanted);
  if (restored < change.unchanged) {
    const std::string steps = restored + 1 == change.unchanged
                                  ? fmt::format("Step {} runs", change.unchanged)
                                  : fmt::format("Steps {} to {} run", restored + 1, change.unchanged);
    log.AddLine(fmt::format("{} again first: the history keeps every {} step within --history-memory",
                            steps, Ordinal(history.keep_every())));
  }
  if (restored == 0) return start;
  try {
    RestoreSnapshot(stack, *history.Step(restored));
  } catch (...) {
    log.AddLine(fmt::format("ERROR: structure setup failed: {}",
                            FailureReason(std::current_exception())));
    // The stack may be half restored, so the caller must drop it and run nothing.
    start.ok = false;
    return start;
  }
  // The count of restored steps is also the zero-based index of the next one: 4 restored means
  // steps[4], the fifth.
  start.first = static_cast<std::size_t>(restored);
  start.nothing_changed = change.nothing_changed() && restored == change.unchanged;
  return start;
}

std::string NotKeptLine(const RunHistory& history, std::int32_t number) {
  const auto& steps = history.snapshots();
  if (number < 1 || static_cast<std::size_t>(number) > steps.size() ||
      steps[static_cast<std::size_t>(number) - 1] != nullptr) {
    return {};
  }
  const std::int32_t before = history.KeptAtOrBefore(number);
  std::int32_t after = 0;
  // Index `number` is already the step after the asked one. With 4 and 8 kept and step 6 asked,
  // the search starts at step 7 and ends with after = 8.
  for (std::size_t k = static_cast<std::size_t>(number); k < steps.size(); ++k) {
    if (steps[k]) {
      after = static_cast<std::int32_t>(k) + 1;
      break;
    }
  }
  std::string nearest;
  if (before > 0 && after > 0) {
    nearest = fmt::format("; steps {} and {} are", before, after);
  } else if (before > 0 || after > 0) {
    nearest = fmt::format("; step {} is", before > 0 ? before : after);
  }
  return fmt::format(
      "Step {} is not kept: the history keeps every {} step within --history-memory{}. Its "
      "picture is shown; its cross-section, probe, 3-D view and export need a kept step",
      number, Ordinal(history.keep_every()), nearest);
}

}  // namespace vorlen
