// `vorlen cells LAYOUT.gds`: the Load GDSII command without the window.

#include <chrono>

#include <fmt/format.h>

#include "base/message_log.h"
#include "base/steady_clock.h"
#include "commands.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"

namespace vorlen {

int RunCellsCommand(const std::filesystem::path& layout, MessageLog& log) {
  log.Clear();
  log.AddLine("--- Handling \"Load GDS\" command ---");
  log.AddLine(fmt::format("Loading GDS database {} and calculating cell sizes", layout.string()));
  GdsDatabase database;
  const auto start = std::chrono::steady_clock::now();
  const int code = ReadGdsFile(database, layout, log);
  if (code != 0) {
    log.AddLine(fmt::format("Loading GDS database failed with error {}", code));
    return kExitInputFault;
  }
  log.AddLine("");
  log.AddLine(fmt::format("GDS database finished loading in {:.3f} s", SecondsSince(start)));
  return kExitOk;
}

}  // namespace vorlen
