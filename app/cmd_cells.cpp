// `vorlen cells LAYOUT.gds`: the Load GDSII command without the window.

#include "commands.h"
#include "gds/gds_database.h"

namespace vorlen {

int RunCellsCommand(const std::filesystem::path& layout, MessageLog& log) {
  GdsDatabase database;
  return LoadLayoutForCli(layout, database, log) ? kExitOk : kExitInputFault;
}

}  // namespace vorlen
