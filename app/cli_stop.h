#pragma once
// Ctrl+C and SIGTERM for the commands that run a process (run, section, measure): the
// first asks the run to stop after the step that is running, whose files are finished
// first; a second ends the process at once, after the temporary files of the writes under
// way are removed, so that no output is ever left half written under its name.

#include <cstddef>

#include "run/run_process.h"

namespace vorlen {

class MessageLog;

// Takes over the two signals; call before any thread starts. False when they cannot be.
bool InstallCliStop();

// "Stopped after step K of N" when a stop request ended the run before its last step.
void LogStoppedRun(const RunResult& result, std::size_t step_count, MessageLog& log);

}  // namespace vorlen
