#pragma once
// The exit codes of the vorlen binary, in one place for every command and library that
// turns an outcome into one.

namespace vorlen {

enum ExitCode : int {
  kExitOk = 0,
  kExitInputFault = 1,  // a fault in the inputs, reported in the log
  kExitUsage = 2,
  kExitSystem = 3,       // the system could not do its job (no GL context, no colour table)
  kExitOutOfLimits = 4,  // a measurement outside its limits
  // A run stopped by Ctrl+C or SIGTERM before its last step (as a shell reports Ctrl+C):
  // what it had written is whole, what it had not begun is missing.
  kExitStopped = 130,
};

}  // namespace vorlen
