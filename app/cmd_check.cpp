// `vorlen check PROCESS.txt [--gds LAYOUT.gds]`: reads a process file the way a run
// would and prints its faults, each with its line, on standard output.

#include <cstdio>

#include "base/message_log.h"
#include "commands.h"
#include "process/color_table.h"
#include "process/process_file.h"
#include "process/process_overrides.h"
#include "process/process_reader.h"

namespace vorlen {

bool LoadColorsForCli() {
  if (LoadColorTable() == 0) return true;
  std::fputs("Could not load color file or color file contains errors. Redo installation.\n",
             stderr);
  return false;
}

int RunCheckCommand(const std::filesystem::path& process,
                    const std::optional<std::filesystem::path>& layout,
                    const std::vector<ProcessOverride>& overrides, MessageLog& log) {
  // The colour table comes first in either form: -scolor names are looked up while the
  // file is read.
  if (!LoadColorsForCli()) return kExitSystem;
  if (layout) return RunSetupCheck(process, *layout, overrides, log);

  ProcessFile file;
  return ReadProcessFileReported(file, process, log, overrides) != 0 ? kExitInputFault : kExitOk;
}

}  // namespace vorlen
