// Sweeps of the cmos_stack example at -N 2000 (2000 x 1000 nodes) without pictures: eleven
// values of the last etch's depth and eleven of the first deposition's thickness, each
// variant going on from the snapshot after its last shared step, beside one run of the
// file. The goals: the last etch's sweep within 2 runs' time, the first deposition's
// within 11.5 (each variant there shares only the substrate). The ratio counter is the
// sweep's time over the one run measured in the same process.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "base/message_log.h"
#include "base/steady_clock.h"
#include "gds/gds_reader.h"
#include "process/color_table.h"
#include "run/run_process.h"
#include "sweep/sweep_runner.h"
#include "sweep/sweep_session.h"

namespace vorlen {
namespace {

const std::filesystem::path kExample =
    std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";

struct SweepRig {
  MessageLog log{std::make_shared<DiscardLogSink>()};
  GdsDatabase layout;
  std::optional<PreparedSweep> sweep;

  explicit SweepRig(const std::string& vary) {
    std::filesystem::current_path(std::filesystem::path(VORLEN_SOURCE_DIR) / "data");
    ReadGdsFile(layout, kExample / "layout.gds", log);
    SweepRequest request;
    request.layout = kExample / "layout.gds";
    request.process = kExample / "process.txt";
    request.vary = {vary};
    request.set = {"settings.N=2000"};
    LoadColorTable(request.colors);
    sweep = PrepareSweep(request, log, nullptr);
  }

  double OneRun() {
    const auto start = std::chrono::steady_clock::now();
    RunProcess(sweep->processes.front(), layout, {}, {}, {}, log);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  double Sweep(SweepRunStats* stats) {
    SweepRunSettings settings;
    settings.memory_budget = 8ull << 30;
    const auto start = std::chrono::steady_clock::now();
    RunSweepVariants(sweep->order, sweep->variants, sweep->processes, layout, {}, {}, nullptr,
                     settings, log, stats);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_Sweep(benchmark::State& state, const char* vary) {
  SweepRig rig(vary);
  if (!rig.sweep) {
    state.SkipWithError("the sweep's variants could not be read");
    return;
  }
  double one = 0.0, all = 0.0;
  SweepRunStats stats;
  for (auto _ : state) {
    one += rig.OneRun();
    stats = SweepRunStats{};
    const double sweep = rig.Sweep(&stats);
    all += sweep;
    state.SetIterationTime(sweep);
  }
  state.counters["one_run_s"] = one / static_cast<double>(state.iterations());
  state.counters["runs"] = all / one;
  state.counters["steps_run"] = static_cast<double>(stats.steps_run);
  state.counters["kept_MB"] = static_cast<double>(stats.peak_kept_bytes) / (1024.0 * 1024.0);
}

BENCHMARK_CAPTURE(BM_Sweep, last_etch_11, "metal_etch.depth=500:1000:11")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Sweep, first_deposition_11, "epi_silicon.thickness=1000:2000:11")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
