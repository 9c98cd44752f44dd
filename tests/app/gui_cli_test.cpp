// `vorlen gui` where no window can be shown: a message and exit code 3, never an abort.

#include <gtest/gtest.h>

#include "support/run_cli.h"

namespace vorlen {
namespace {

TEST(GuiCliTest, WithoutAReachableDisplayExitsWithAMessage) {
#ifdef _WIN32
  GTEST_SKIP() << "the environment is changed through env(1), which needs a POSIX shell";
#endif
  struct Case {
    const char* name;
    const char* environment;
  };
  const Case cases[] = {
      {"no display", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"},
      // Set, but nothing listens there.
      {"unreachable display", "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9731"},
  };
  for (const Case& c : cases) {
    const testing::CliResult r = testing::RunVorlen("gui", "", c.environment);
    EXPECT_EQ(r.exit_code, 3) << c.name << ": " << r.err;
    // Qt may warn first; our line says why the window is missing.
    EXPECT_NE(r.err.find("vorlen: "), std::string::npos) << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace vorlen
