#include <cstdio>

#include "commands.h"

namespace vorlen {
int RunCellsCommand(const std::filesystem::path&, MessageLog&) {
  std::fputs("vorlen: cells is not built yet\n", stderr);
  return kExitSystem;
}
}  // namespace vorlen
