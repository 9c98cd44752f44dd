#pragma once
// `vorlen run ... --watch`: after the first run, each write of the process file or the
// layout runs the file again from its first changed step.

#include <functional>

#include "commands.h"

namespace vorlen {

class RunController;
class SyncRunHost;

// Blocks SIGINT and SIGTERM in this thread and in every thread started after it, so that
// the watch receives them as events; call before any thread is started. False when the
// signals could not be set up.
bool PrepareWatchSignals();

// For the first run of a watch: asks controller to stop after the running step once
// SIGINT or SIGTERM is pending (the watch then ends at once, after the save).
std::function<void()> StopOnSignal(RunController& controller);

// What the watch does after each run: save the pictures of the steps from first_step
// (counted from 1) on into the folder; returns the exit code of the save.
using SaveFrom = std::function<int(int first_step)>;

// Watches the folders of the layout and the process file until SIGINT or SIGTERM; a
// signal during a step ends the run after that step. Returns 0, or 3 when the files
// cannot be watched.
int WatchAndRerun(const RunOptions& options, RunController& controller, SyncRunHost& host,
                  const SaveFrom& save);

}  // namespace vorlen
