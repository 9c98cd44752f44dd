// Step history of the cmos_stack example at -N 2000 (2000 x 1000 nodes), kept as a run
// keeps it: the bytes of the distinct arrays all its snapshots hold (and what they were
// with every step's cover map kept whole), beside the bytes the stack itself holds at its
// largest after a step (the plain run's peak), and the time to restore a snapshot.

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
#include "engine/layer_stack.h"
#include "engine/packed_cover.h"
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
  double distinct_bytes = 0.0;   // every array any snapshot holds, once
  double whole_cover_bytes = 0.0;  // the same with every cover map kept whole
  double plain_peak_bytes = 0.0;  // the stack's own arrays, at their most after a step
  double run_seconds = 0.0;
};

double StackBytes(const LayerStack& stack) {
  double bytes = static_cast<double>(stack.cover.size() * sizeof(CoverCell));
  for (const auto& layer : stack.layers) {
    if (layer) bytes += static_cast<double>((layer->top.size() + layer->bottom.size()) * sizeof(float));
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
    LoadColorTable(std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt");
    MessageLog log(std::make_shared<MemoryLogSink>());
    GdsDatabase database;
    if (ReadGdsFile(database, example / "layout.gds", log) != 0) return std::unique_ptr<History>();
    h->stack = test::StackFromFile(folder / "process.txt", database, log);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t number = 0;
    std::shared_ptr<const GridArray<CoverCell>> last_cover;  // a map is shared by neighbours only
    double cover_bytes = 0.0;
    for (const ProcessStep& step : h->stack->process.steps) {
      ExecuteStep(*h->stack, step, log, folder);
      h->plain_peak_bytes = std::max(h->plain_peak_bytes, StackBytes(*h->stack));
      const StructureSnapshot snapshot = TakeSnapshot(*h->stack, ++number, step.title);
      if (snapshot.cover != last_cover)
        cover_bytes += static_cast<double>(snapshot.cover->size() * sizeof(CoverCell));
      last_cover = snapshot.cover;
      h->history.StepDone(snapshot, step);
    }
    h->run_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(folder);
    std::set<const void*> seen;
    double kept_cover_bytes = 0.0;
    for (const auto& kept : h->history.snapshots()) {
      const StructureSnapshot& s = *kept;
      if (s.cover && seen.insert(s.cover.get()).second)
        kept_cover_bytes += static_cast<double>(s.cover->size() * sizeof(CoverCell));
      if (s.packed_cover && seen.insert(s.packed_cover.get()).second)
        kept_cover_bytes += static_cast<double>(s.packed_cover->Bytes());
      for (const LayerSnapshot& layer : s.layers) {
        for (const HeightArray& a : {layer.top, layer.bottom}) {
          if (a && seen.insert(a.get()).second)
            h->distinct_bytes += static_cast<double>(a->size() * sizeof(float));
        }
      }
    }
    h->whole_cover_bytes = h->distinct_bytes + cover_bytes;
    h->distinct_bytes += kept_cover_bytes;
    return h;
  }();
  return history.get();
}

void Report(benchmark::State& state, const History& h) {
  state.counters["steps"] = static_cast<double>(h.history.snapshots().size());
  state.counters["history_MB"] = h.distinct_bytes / 1048576.0;
  state.counters["whole_covers_MB"] = h.whole_cover_bytes / 1048576.0;
  state.counters["plain_peak_MB"] = h.plain_peak_bytes / 1048576.0;
  state.counters["run_s"] = h.run_seconds;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Restores the snapshot of the step given as the argument (counted from 1). Every step
// but the last keeps its cover map packed, and nobody else holds it unpacked: each
// restore unpacks it again (the last step's restore goes between, untimed).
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
  state.counters["packed"] = snapshot.packed_cover ? 1 : 0;
  Report(state, *h);
}
BENCHMARK(BM_RestoreSnapshot)->Arg(1)->Arg(12)->Arg(22)->Arg(23)->Unit(benchmark::kMicrosecond);

// Taking a snapshot of the finished stack: pointer copies.
void BM_TakeSnapshot(benchmark::State& state) {
  History* h = CmosHistory();
  if (h == nullptr) {
    state.SkipWithError("cmos_stack example not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(TakeSnapshot(*h->stack, 23, "last"));
  Report(state, *h);
}
BENCHMARK(BM_TakeSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
