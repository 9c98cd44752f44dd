#include <cstdio>

#include "commands.h"

namespace vorlen {
int RunSetupCheck(const std::filesystem::path&, const std::filesystem::path&, MessageLog&) {
  std::fputs("vorlen: check --gds is not built yet\n", stderr);
  return kExitSystem;
}
}  // namespace vorlen
