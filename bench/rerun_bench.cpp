// A re-run of the cmos_stack example at -N 2000 (2000 x 1000 nodes) after its last etch
// changed, beside a full run of the same file (also on 1, 2 and all threads), both through
// the run controller as the command line drives it. Argument: 1 with pictures (when a renderer can be made), 0
// without. The re-run restores step 21's snapshot and runs steps 22 and 23 only.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/message_log.h"
#include "base/parallel.h"
#include "process/color_table.h"
#include "shell/engine_run_system.h"
#include "shell/run_controller.h"
#include "support/sync_run_host.h"
#include "support/work_folder.h"

namespace vorlen {
namespace {

const std::filesystem::path kExample =
    std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";

std::string ProcessText(int metal_depth) {
  std::ifstream in(kExample / "process.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string process = text.str();
  const std::size_t n = process.find("-N ");
  process.replace(n, process.find(' ', n + 3) - n, "-N 2000");
  const std::string etch = "-name metal_etch -targets plug -depth 700";
  const std::size_t e = process.find(etch);
  if (e != std::string::npos) {
    process.replace(e, etch.size(),
                    "-name metal_etch -targets plug -depth " + std::to_string(metal_depth));
  }
  return process;
}

struct Rig {
  std::filesystem::path folder;
  MessageLog log{std::make_shared<DiscardLogSink>()};
  std::unique_ptr<RunSystem> system;
  std::unique_ptr<SyncRunHost> host;
  std::unique_ptr<RunController> controller;

  explicit Rig(bool pictures) {
    folder = std::filesystem::temp_directory_path() / ("vorlen_rerun_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "process.txt") << ProcessText(700);
    testing::EnterWorkFolder(folder);
    ColorTable colors;
    LoadColorTable(colors);
    std::string error;
    if (pictures) system = CreateEngineRunSystem(log, &error);
    if (!system) system = CreateHeadlessRunSystem(colors);
    host = std::make_unique<SyncRunHost>(kExample / "layout.gds", folder / "process.txt");
    controller = std::make_unique<RunController>(*host, *system, log);
    controller->KeepHistory();
    controller->HandleLoadGds();
  }
  ~Rig() {
    controller.reset();
    std::filesystem::current_path(folder.parent_path());
    std::filesystem::remove_all(folder);
  }
  void FullRun() {
    controller->HandleRun();
    host->Run();
  }
};

void BM_FullRun(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  for (auto _ : state) rig.FullRun();
  state.counters["pictures"] = rig.system->MakesPictures() ? 1 : 0;
  state.counters["steps_run"] = static_cast<double>(rig.controller->step_images().size());
}
BENCHMARK(BM_FullRun)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The full run without pictures on 1, 2 and all threads (0): how the whole run scales.
void BM_FullRunThreads(benchmark::State& state) {
  SetThreadCount(static_cast<int>(state.range(0)));
  Rig rig(false);
  for (auto _ : state) rig.FullRun();
  state.counters["threads"] = ThreadCount();
  SetThreadCount(0);
}
BENCHMARK(BM_FullRunThreads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RerunAfterTheLastEtch(benchmark::State& state) {
  Rig rig(state.range(0) != 0);
  rig.FullRun();
  int depth = 700;
  for (auto _ : state) {
    state.PauseTiming();
    depth = depth == 700 ? 500 : 700;
    std::ofstream(rig.folder / "process.txt") << ProcessText(depth);
    state.ResumeTiming();
    rig.controller->Rerun();
    rig.host->Run();
  }
  state.counters["pictures"] = rig.system->MakesPictures() ? 1 : 0;
  state.counters["first_step_run"] = rig.controller->first_run_step();
}
BENCHMARK(BM_RerunAfterTheLastEtch)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
