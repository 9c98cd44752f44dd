// `vorlen check PROCESS.txt --gds LAYOUT.gds`: the layout is loaded and the structure set
// up as a run would, which also extracts the mask polygons; no step runs.

#include "base/message_log.h"
#include "commands.h"
#include "engine/layer_stack.h"
#include "gds/gds_database.h"

namespace vorlen {

int RunSetupCheck(const std::filesystem::path& process, const std::filesystem::path& layout,
                  const ColorTable& colors, const std::vector<ProcessOverride>& overrides,
                  MessageLog& log) {
  GdsDatabase database;
  if (!LoadLayoutForCli(layout, database, log)) return kExitInputFault;
  int code = kExitOk;
  const auto stack = SetUpStackForCli(process, colors, database, log, code, overrides);
  // A mask number no polygon of the window carries is most often a slip in the file; a run
  // takes it as an empty mask without a word, so the check is where it is said.
  if (stack) LogEmptyMaskWarnings(*stack, log);
  return code;
}

}  // namespace vorlen
