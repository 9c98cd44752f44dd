/*
 * Runs a process from its file to its finished structure and turns whatever goes wrong into a
 * logged line and a RunOutcome. RunProcess builds the stack through SetUpStack, lets the optional
 * check refuse it and hands it to RunSteps, which executes the steps in order and shows the
 * observers a snapshot after each. Exceptions from setup, steps and observers are caught here and
 * worded by FailureReason. RunExitCode then maps the outcome to the process's exit code.
 */
#include "run/run_process.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/exit_codes.h"
#include "base/message_log.h"
#include "base/steady_clock.h"
#include "engine/step_executor.h"
#include "process/process_reader.h"

namespace vorlen {

int RunExitCode(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kCompleted:
    case RunOutcome::kNothingChanged:
      return kExitOk;
    case RunOutcome::kNoFile:
    case RunOutcome::kSetupFault:
      return kExitInputFault;
    // kNone counts as a failure, so a result whose outcome was never set cannot pass for a
    // completed run.
    case RunOutcome::kNone:
    case RunOutcome::kSetupFailed:
    case RunOutcome::kStepFailed:
      break;
  }
  return kExitSystem;
}

int RunExitCode(const RunResult& result) {
  const int code = RunExitCode(result.outcome);
  // Failed outputs change the code only of a run that was otherwise fine; a failed step keeps
  // kExitSystem.
  return code == kExitOk && result.outputs_failed ? kExitInputFault : code;
}

// Rethrowing is the way to get at the type behind the pointer, which must not be null: the callers
// here pass std::current_exception() from inside a handler. An empty what() and a thrown type
// outside std::exception both give "unknown error", so the log line never ends in a blank.
std::string FailureReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (e.what() != nullptr && e.what()[0] != '\0') return e.what();
    return "unknown error";
  } catch (...) {
    return "unknown error";
  }
}

// Writes *outcome only on failure, so the caller's initial value survives a successful build. A
// null stack returned without an exception counts as a setup fault, the same as SetupError.
std::unique_ptr<LayerStack> BuildStackReported(
    const std::function<std::unique_ptr<LayerStack>()>& build, MessageLog& log,
    RunOutcome* outcome) {
  try {
    auto stack = build();
    if (!stack) *outcome = RunOutcome::kSetupFault;
    return stack;
  } catch (const SetupError&) {
    // The setup has written its own lines.
    *outcome = RunOutcome::kSetupFault;
  } catch (...) {
    // Anything else (memory for an absurd grid) has written nothing: say what it was.
    log.AddLine(fmt::format("ERROR: structure setup failed: {}",
                            FailureReason(std::current_exception())));
    *outcome = RunOutcome::kSetupFailed;
  }
  return nullptr;
}

void LogStopRequest(MessageLog& log) {
  log.AddLine("");
  log.AddLine("Handling \"Stop\" request: wait for current process step to complete");
}

std::optional<ProcessFile> ReadProcessForRun(const std::filesystem::path& path,
                                             const ColorTable& colors, MessageLog& log,
                                             RunOutcome* outcome,
                                             std::span<const ProcessOverride> overrides) {
  try {
    ProcessFile process;
    // The reader's 0 means success, and *outcome is then left as the caller set it.
    if (ReadProcessFileReported(process, path, colors, log, overrides) == 0) return process;
    *outcome = RunOutcome::kSetupFault;  // the reader has written its lines
  } catch (...) {
    log.AddLine(fmt::format("ERROR: structure setup failed: {}",
                            FailureReason(std::current_exception())));
    *outcome = RunOutcome::kSetupFailed;
  }
  return std::nullopt;
}

// The lambda captures by reference, which holds because BuildStackReported calls it before
// returning.
std::unique_ptr<LayerStack> SetUpStack(const ProcessFile& process, const GdsDatabase& layout,
                                       MessageLog& log, RunOutcome* outcome) {
  return BuildStackReported([&] { return std::make_unique<LayerStack>(process, layout, log); },
                            log, outcome);
}

RunResult RunProcess(const ProcessFile& process, const GdsDatabase& layout,
                     const RunProcessOptions& options, const std::vector<StepObserver*>& observers,
                     StopToken stop, MessageLog& log) {
  RunOutcome outcome = RunOutcome::kNone;
  std::unique_ptr<LayerStack> stack = SetUpStack(process, layout, log, &outcome);
  // The check sees the built stack before any step has run. A refusal drops the stack, so it
  // leaves by the same path as a failed setup, with no steps logged and a null stack in the
  // result.
  if (stack && options.setup_check && !options.setup_check(*stack, log)) {
    outcome = RunOutcome::kSetupFault;
    stack.reset();
  }
  if (!stack) {
    RunResult result;
    result.outcome = outcome;
    return result;
  }
  RunResult result = RunSteps(*stack, 0, options, observers, stop, log);
  // Moving the pointer leaves the LayerStack itself where it is, so the result owns the very
  // object the steps worked on.
  result.stack = std::move(stack);
  return result;
}

StructureSnapshot StepSnapshot(const LayerStack& stack, std::int32_t step_number,
                               const std::string& title, bool with_layers) {
  // Taking the layers is left to TakeSnapshot; otherwise the snapshot carries just the grid,
  // substrate thickness, step number, title and slot count.
  if (with_layers) return TakeSnapshot(stack, step_number, title);
  StructureSnapshot snapshot;
  snapshot.grid = stack.grid;
  snapshot.substrate_thickness = stack.substrate_thickness;
  snapshot.step_number = step_number;
  snapshot.title = title;
  snapshot.slot_count = static_cast<std::int32_t>(stack.layers.size());
  return snapshot;
}

// Runs the steps from the 0-based index first on a stack that already holds the ones before it. A
// failure ends the loop but not the function: the closing lines and the RunEnded calls follow in
// every case.
RunResult RunSteps(LayerStack& stack, std::size_t first, const RunProcessOptions& options,
                   const std::vector<StepObserver*>& observers, StopToken stop, MessageLog& log) {
  RunResult result;
  result.outcome = RunOutcome::kCompleted;
  // first is also the number of steps already done, so it is the last step until one runs. With 5
  // steps and first = 7 this gives 5 and the loop does nothing.
  result.last_step = static_cast<std::int32_t>(std::min(first, stack.process.steps.size()));
  log.AddLine("");
  log.AddLine("EXECUTING PROCESS STEPS");
  const auto run_start = std::chrono::steady_clock::now();
  // One observer that reads layers is enough to have them in the snapshot, since all observers
  // share it.
  const bool with_layers = std::any_of(observers.begin(), observers.end(),
                                       [](const StepObserver* o) { return o->ReadsLayers(); });
  bool failed = false;
  // The steps are taken from the stack by index: an observer never changes the list.
  for (std::size_t index = first; index < stack.process.steps.size(); ++index) {
    // The first step runs even when a stop is already requested, and a step under way is never
    // interrupted. A stop sets the flag and leaves the outcome at kCompleted.
    if (index > first && stop.stop_requested()) {
      result.stopped = true;
      break;
    }
    const ProcessStep& step = stack.process.steps[index];
    try {
      const auto start = std::chrono::steady_clock::now();
      // A caller's own executor replaces ExecuteStep entirely and cannot set outputs_failed.
      if (options.execute_step) {
        options.execute_step(stack, step, log);
      } else {
        // A false return is remembered and the run goes on; only an exception fails the step.
        if (!ExecuteStep(stack, step, log, options.dump_folder)) result.outputs_failed = true;
      }
      const double seconds = SecondsSince(start);
      log.AddLine(fmt::format("Completed in {:.3f} s", seconds));
      // Entries count from first: with first = 3, step_seconds[0] belongs to step 4.
      result.step_seconds.push_back(seconds);
      if (options.step_timed) options.step_timed(static_cast<std::int32_t>(index + 1), seconds);
    } catch (...) {
      log.AddLine(fmt::format("ERROR: step {} failed: {}", step.title,
                              FailureReason(std::current_exception())));
      failed = true;
      break;
    }
    const auto number = static_cast<std::int32_t>(index + 1);
    // Set before the observers are called, so a step that ran still counts when one of them fails.
    result.last_step = number;
    try {
      if (!observers.empty()) {
        // Taken once per step, and not at all without observers. If one observer throws, those
        // after it do not see this step.
        const StructureSnapshot snapshot = StepSnapshot(stack, number, step.title, with_layers);
        for (StepObserver* observer : observers) observer->StepDone(snapshot, step);
      }
    } catch (const ObserverFailure&) {
      failed = true;  // the observer has written its line
      break;
    } catch (...) {
      log.AddLine(fmt::format("ERROR: step {} failed: {}", step.title,
                              FailureReason(std::current_exception())));
      failed = true;
      break;
    }
  }
  if (failed) result.outcome = RunOutcome::kStepFailed;
  // A failed run reports its ERROR line instead of claiming completion.
  if (!failed) {
    log.AddLine(fmt::format("All process steps completed in {:.3f} sec", SecondsSince(run_start)));
  }
  log.AddLine("");
  log.AddLine("Use left and right arrows to browse through the process steps");
  for (StepObserver* observer : observers) {
    try {
      // Each call has its own try, so one observer's exception neither keeps the others from
      // hearing of the end nor changes the outcome.
      observer->RunEnded(!failed);
    } catch (...) {
      // The run has ended and said so; an observer's own trouble is its last line.
      log.AddLine(fmt::format("ERROR: {}", FailureReason(std::current_exception())));
    }
  }
  return result;
}

}  // namespace vorlen
