// The log of `vorlen run` is the window's panel line for line, in success and in failure:
// the same input runs once through the binary and once through the run controller with
// the program's own engine system, as the window drives it. The panel is cleared by the
// Run command, so it holds the binary's lines from the Run command's first line on.

#include "support/run_cli.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/message_log.h"
#include "process/color_table.h"
#include "shell/engine_run_system.h"
#include "shell/run_controller.h"
#include "support/sync_run_host.h"
#include "run_folder.h"

namespace vorlen {
namespace {

struct LogCase {
  const char* name;
  std::string process;
  int exit_code;
};

// The window's side, in a child process that works in dir as the binary does: the
// panel's lines, or "" when the child failed to run.
std::string PanelOf(const std::filesystem::path& dir) {
  const std::filesystem::path out = dir / "panel.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(10);
    ColorTable colors;
    if (LoadColorTable(colors) != 0) _exit(11);
    auto sink = std::make_shared<MemoryLogSink>();
    {
      MessageLog log(sink);
      auto system = CreateHeadlessRunSystem(colors);
      SyncRunHost host("layout.gds", "process.txt");
      RunController controller(host, *system, log);
      controller.HandleLoadGds();
      controller.HandleRun();
      host.Run();
    }
    std::FILE* f = std::fopen("panel.txt", "wb");
    if (f == nullptr) _exit(13);
    for (const std::string& line : sink->Lines()) std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  std::ifstream in(out, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class RunLogTest : public ::testing::TestWithParam<LogCase> {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder("vorlen_runlog_" + std::string(GetParam().name));
    std::ofstream(dir_ / "process.txt") << GetParam().process;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_P(RunLogTest, TheBinaryPrintsWhatThePanelShows) {
  const LogCase& c = GetParam();
  const auto cli = testing::RunVorlen("run layout.gds process.txt --no-images", dir_.string());
  EXPECT_EQ(cli.exit_code, c.exit_code) << cli.out << cli.err;

  const std::string panel = PanelOf(dir_);
  ASSERT_FALSE(panel.empty());
  const std::size_t run = cli.out.find("--- Handling \"Run\" command ---\n");
  ASSERT_NE(run, std::string::npos) << cli.out;
  EXPECT_EQ(testing::MaskTimes(cli.out.substr(run)), testing::MaskTimes(panel));
}

const char kHead[] = "settings -version 4 -N 200\nlocation -x 0 -y 0 -dx 10 -dy 5\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLogTest,
    ::testing::Values(
        LogCase{"Success",
                std::string(kHead) +
                    "gds -cell TOP\ncoating -name pr -type polymer -thickness 100 -dop 1 "
                    "-scolor blue\ndump\n",
                0},
        LogCase{"SetupFault", std::string(kHead) + "gds -cell NOPE\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlen
