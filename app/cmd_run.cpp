#include <cstdio>

#include "commands.h"

namespace vorlen {
int RunRunCommand(const RunOptions&, MessageLog&) {
  std::fputs("vorlen: run is not built yet\n", stderr);
  return kExitSystem;
}
}  // namespace vorlen
