#pragma once
// Where a re-run of a process file starts: the first step that the edit changed, found
// against the history of the last run, with the structure before it restored into the
// new stack. The window's Rerun and the command line's watch share it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/layer_stack.h"
#include "run/run_history.h"

namespace vorlen {

class MessageLog;

struct RerunStart {
  // False when the structure could not be restored (memory): logged as "ERROR: structure
  // setup failed: {}", and nothing runs.
  bool ok = true;
  // Index of the first step to run (0: every step, the history is not used).
  std::size_t first = 0;
  // No step changed: nothing runs; steps the file no longer has are dropped.
  bool nothing_changed = false;
};

// Compares the freshly set-up stack with the history's inputs (when the history has any),
// logs the change line ("Steps 1 to {} unchanged: running from step {}" or "No step
// changed"; nothing for a full run) and restores the snapshot of the last unchanged step
// into stack. Only steps the last run finished can be restored; when the history's budget
// let go of that step, the nearest kept one before it is restored and the steps between
// run again, which a line says. `latest_start`: the run is to start at or before this
// many steps (a measurement that changed wants a step the history let go of).
RerunStart PrepareRerun(const RunHistory& history, LayerStack& stack, MessageLog& log,
                        std::int32_t latest_start = std::numeric_limits<std::int32_t>::max());

// The line that says step `number` of the last run has no structure in the history because
// its budget let go of it (its picture stays); empty when the step is kept or was never run.
std::string NotKeptLine(const RunHistory& history, std::int32_t number);

}  // namespace vorlen
