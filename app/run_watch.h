#pragma once
// `vorlen run ... --watch`: after the first run, each write of the process file or the
// layout runs the file again from its first changed step.

#include <functional>

#include "commands.h"

namespace vorlen {

class RunController;
class SyncRunHost;

// Takes over Ctrl+C and SIGTERM (the platform's stop signal), so that the watch receives
// them as events; call before any thread is started. False when the signals could not be
// set up.
bool PrepareWatchSignals();

// For the first run of a watch: asks controller to stop after the running step once
// a stop signal has arrived (the watch then ends at once, after the save).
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
