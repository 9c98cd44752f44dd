// `vorlen cells LAYOUT.gds`: the Load GDSII command without the window; with --layers also
// the layer/datatype pairs of each cell and their polygon counts.

#include <fmt/format.h>

#include "base/message_log.h"
#include "commands.h"
#include "gds/gds_database.h"
#include "gds/layer_counts.h"

namespace vorlen {

int RunCellsCommand(const std::filesystem::path& layout, bool layers, MessageLog& log) {
  GdsDatabase database;
  if (!LoadLayoutForCli(layout, database, log)) return kExitInputFault;
  if (!layers) return kExitOk;
  log.AddLine("LAYERS OF EACH CELL (layer/datatype: polygons of the cell, and with the cells "
              "it places):");
  const auto counts = DatabaseLayerCounts(database);
  for (std::size_t i = 0; i < database.cells.size(); ++i) {
    log.AddLine(fmt::format("--> \"{}\"", PrintableName(database.cells[i]->name)));
    if (counts[i].empty()) log.AddLine("    no polygons");
    for (const LayerCount& c : counts[i]) {
      log.AddLine(fmt::format("    {}/{}: {} own, {} in all", c.layer, c.datatype, c.own, c.all));
    }
  }
  return kExitOk;
}

}  // namespace vorlen
