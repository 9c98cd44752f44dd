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

std::optional<ColorTable> LoadColorsForCli() {
  ColorTable colors;
  if (LoadColorTable(colors) == 0) return colors;
  std::fputs("Could not load color file or color file contains errors. Redo installation.\n",
             stderr);
  return std::nullopt;
}

int RunCheckCommand(const std::filesystem::path& process,
                    const std::optional<std::filesystem::path>& layout,
                    const std::vector<ProcessOverride>& overrides, MessageLog& log) {
  // The colour table comes first in either form: -scolor names are looked up while the
  // file is read.
  const std::optional<ColorTable> colors = LoadColorsForCli();
  if (!colors) return kExitSystem;
  if (layout) return RunSetupCheck(process, *layout, *colors, overrides, log);

  ProcessFile file;
  return ReadProcessFileReported(file, process, *colors, log, overrides) != 0 ? kExitInputFault
                                                                               : kExitOk;
}

}  // namespace vorlen
