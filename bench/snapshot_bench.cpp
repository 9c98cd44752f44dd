// Step history of the cmos_stack example at -N 2000 (2000 x 1000 nodes), kept as a run
// keeps it: the bytes its steps hold (each array once, packed ones as packed, and what
// every array of every step would take whole), beside the bytes the stack itself holds
// at its largest after a step (the plain run's peak), and the time to restore a step.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "engine/history_packing.h"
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

struct History {
  std::unique_ptr<LayerStack> stack;
  RunHistory history;
  double history_bytes = 0.0;     // what the kept steps hold (packed arrays as packed)
  double unpacked_bytes = 0.0;    // every array of every step as taken, once
  double plain_peak_bytes = 0.0;  // the stack's own arrays, at their most after a step
  double run_seconds = 0.0;
  double keep_seconds = 0.0;  // of run_seconds, in the history (packing the older steps)
};

double StackBytes(const LayerStack& stack) {
  double bytes = static_cast<double>(stack.cover.size() * sizeof(CoverCell));
  for (const auto& layer : stack.layers) {
    if (layer)
      bytes += static_cast<double>((layer->top.size() + layer->bottom.size()) * sizeof(float));
  }
  return bytes;
}

History* CmosHistory() {
  static std::unique_ptr<History> history = [] {
    auto h = std::make_unique<History>();
    const auto example = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";
    std::ifstream in(example / "process.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string process = text.str();
    const std::size_t n = process.find("-N ");
    if (n == std::string::npos) return std::unique_ptr<History>();
    process.replace(n, process.find(' ', n + 3) - n, "-N 2000");
    const auto folder =
        std::filesystem::temp_directory_path() / ("vorlen_history_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "process.txt") << process;
    ColorTable colors;
    LoadColorTable(std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors);
    MessageLog log(std::make_shared<MemoryLogSink>());
    GdsDatabase database;
    if (ReadGdsFile(database, example / "layout.gds", log) != 0) return std::unique_ptr<History>();
    h->stack = test::StackFromFile(folder / "process.txt", database, log, colors);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t number = 0;
    // Every array of every step as taken, once: within a straight run an array that is
    // not the step before's is new (counting by address over the whole run would meet
    // addresses of arrays freed meanwhile).
    StructureSnapshot previous;
    for (const ProcessStep& step : h->stack->process.steps) {
      ExecuteStep(*h->stack, step, log, folder);
      h->plain_peak_bytes = std::max(h->plain_peak_bytes, StackBytes(*h->stack));
      const StructureSnapshot snapshot = TakeSnapshot(*h->stack, ++number, step.title);
      std::set<const void*> before{previous.cover.get()};
      for (const LayerSnapshot& layer : previous.layers)
        before.insert({layer.top.get(), layer.bottom.get()});
      if (before.insert(snapshot.cover.get()).second)
        h->unpacked_bytes += static_cast<double>(snapshot.cover->size() * sizeof(CoverCell));
      for (const LayerSnapshot& layer : snapshot.layers) {
        for (const HeightArray& a : {layer.top, layer.bottom}) {
          if (before.insert(a.get()).second)
            h->unpacked_bytes += static_cast<double>(a->size() * sizeof(float));
        }
      }
      previous = snapshot;
      const auto keep = std::chrono::steady_clock::now();
      h->history.StepDone(snapshot, step);
      h->keep_seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - keep).count();
    }
    h->run_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(folder);
    h->history_bytes = static_cast<double>(HeldBytes(h->history.snapshots()));
    return h;
  }();
  return history.get();
}

void Report(benchmark::State& state, const History& h) {
  state.counters["steps"] = static_cast<double>(h.history.snapshots().size());
  state.counters["history_MB"] = h.history_bytes / 1048576.0;
  state.counters["unpacked_MB"] = h.unpacked_bytes / 1048576.0;
  state.counters["plain_peak_MB"] = h.plain_peak_bytes / 1048576.0;
  state.counters["run_s"] = h.run_seconds;
  state.counters["keep_s"] = h.keep_seconds;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Restores the snapshot of the step given as the argument (counted from 1). Every step
// but the last keeps its cover map packed, and some of its height arrays, and nobody else
// holds them unpacked: each restore unpacks them again (the last step's restore goes
// between, untimed).
void BM_RestoreSnapshot(benchmark::State& state) {
  History* h = CmosHistory();
  if (h == nullptr) {
    state.SkipWithError("cmos_stack example not found");
    return;
  }
  const auto& kept = h->history.snapshots();
  const auto k = std::min<std::size_t>(static_cast<std::size_t>(state.range(0)), kept.size());
  const StructureSnapshot& snapshot = *kept[k - 1];
  for (auto _ : state) {
    RestoreSnapshot(*h->stack, snapshot);
    benchmark::DoNotOptimize(h->stack->layers.data());
    state.PauseTiming();
    RestoreSnapshot(*h->stack, *kept.back());
    state.ResumeTiming();
  }
  double packed_arrays = 0.0;
  for (const LayerSnapshot& layer : snapshot.layers)
    packed_arrays += (layer.packed_bottom ? 1 : 0) + (layer.packed_top ? 1 : 0);
  state.counters["packed_cover"] = snapshot.packed_cover ? 1 : 0;
  state.counters["packed_arrays"] = packed_arrays;
  Report(state, *h);
}
// Every step: what a restore unpacks differs from step to step.
BENCHMARK(BM_RestoreSnapshot)->DenseRange(1, 23)->Unit(benchmark::kMicrosecond);

// Taking a snapshot of the finished stack: pointer copies.
void BM_TakeSnapshot(benchmark::State& state) {
  History* h = CmosHistory();
  if (h == nullptr) {
    state.SkipWithError("cmos_stack example not found");
    return;
  }
  // The snapshot is a temporary, so each iteration also times its destruction.
  for (auto _ : state) benchmark::DoNotOptimize(TakeSnapshot(*h->stack, 23, "last"));
  Report(state, *h);
}
BENCHMARK(BM_TakeSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
