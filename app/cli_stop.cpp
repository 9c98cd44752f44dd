/*
 * Sets up stopping by signal for a command and logs at which step a stopped run ended.
 */
#include "cli_stop.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/message_log.h"
#include "base/platform.h"

namespace vorlen {

bool InstallCliStop() {
  if (!InstallStopSignal()) return false;
  // Skipped when the handler could not be installed.
  EndProcessOnSecondStopSignal(RemoveOpenTemporaries);
  return true;
}

void LogStoppedRun(const RunResult& result, std::size_t step_count, MessageLog& log) {
  if (!result.stopped) return;
  log.AddLine(fmt::format("Stopped after step {} of {}", result.last_step, step_count));
}

}  // namespace vorlen
