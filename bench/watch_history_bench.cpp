// A long watch history within --history-memory: the mems_cantilever layout at -N 400 with
// an oxide film, a resist and 300 etches, each leaving the oxide and the resist new tops.
// For each budget (MB, 0 = none) the bytes the history holds beyond the structure after the
// last step, the steps it kept, its K, and the run's time with the history as its observer
// (each step's snapshot, the thinning and the measuring of what is kept).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/message_log.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "engine/structure_snapshot.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "process/color_table.h"
#include "run/run_history.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

constexpr int kEtches = 300;

std::string LongProcess() {
  std::string text =
      "settings -version 4 -N 400 -angle 20\n"
      "location -x 0 -y 0 -dx 40 -dy 20\n"
      "gds -cell CANTILEVER\n"
      "deposition -name sac_oxide -type oxide -thickness 2000 -sc 0.8 -color 205 92 92 100\n"
      "photo -name anchor -mask_id 1 -type 0 -res 0.5 -taper 80 -thickness 3000\n";
  for (int i = 0; i < kEtches; ++i) {
    text += "etch -name e" + std::to_string(i) + " -targets oxide -depth 5 -iso 0.1\n";
  }
  return text;
}

void BM_WatchHistoryWithinBudget(benchmark::State& state) {
  const auto example = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "mems_cantilever";
  const auto folder =
      std::filesystem::temp_directory_path() / ("vorlen_watch_history_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "process.txt") << LongProcess();
  ColorTable colors;
  LoadColorTable(std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors);
  MessageLog log(std::make_shared<DiscardLogSink>());
  GdsDatabase database;
  if (ReadGdsFile(database, example / "layout.gds", log) != 0) {
    state.SkipWithError("mems_cantilever example not found");
    return;
  }
  const std::uint64_t budget = static_cast<std::uint64_t>(state.range(0)) * 1024 * 1024;
  double seconds = 0.0;
  RunHistory history;
  for (auto _ : state) {
    std::unique_ptr<LayerStack> stack = test::StackFromFile(folder / "process.txt", database, log, colors);
    history.Clear();
    history.SetBudget(budget);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t number = 0;
    for (const ProcessStep& step : stack->process.steps) {
      ExecuteStep(*stack, step, log, folder);
      history.StepDone(TakeSnapshot(*stack, ++number, step.title), step);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::filesystem::remove_all(folder);
  std::int64_t kept = 0;
  for (const auto& snapshot : history.snapshots()) kept += snapshot ? 1 : 0;
  state.counters["steps"] = static_cast<double>(history.snapshots().size());
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["every"] = history.keep_every();
  state.counters["older_MB"] = static_cast<double>(history.OlderBytes()) / 1048576.0;
  state.counters["budget_MB"] = static_cast<double>(state.range(0));
  state.counters["run_s"] = seconds;
}
BENCHMARK(BM_WatchHistoryWithinBudget)
    ->Arg(0)
    ->Arg(256)
    ->Arg(64)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
