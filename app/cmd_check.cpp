#include <cstdio>

#include "commands.h"

namespace vorlen {
int RunCheckCommand(const std::filesystem::path&, const std::optional<std::filesystem::path>&,
                    MessageLog&) {
  std::fputs("vorlen: check is not built yet\n", stderr);
  return kExitSystem;
}
bool LoadColorsForCli() { return false; }
}  // namespace vorlen
