#include "cli_stop.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/message_log.h"
#include "base/platform.h"

namespace vorlen {

bool InstallCliStop() {
  if (!InstallStopSignal()) return false;
  EndProcessOnSecondStopSignal(RemoveOpenTemporaries);
  return true;
}

}  // namespace vorlen
