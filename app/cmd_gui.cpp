#include <cstdio>

#include "commands.h"

namespace vorlen {
int RunGuiCommand(int, char**) {
  std::fputs("vorlen: the window is not built yet; see vorlen --help\n", stderr);
  return kExitSystem;
}
}  // namespace vorlen
