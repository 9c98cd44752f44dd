// Setup at 2000 nodes (offset table, sort, radius index), SmoothTop at 2000 nodes with a
// radius of 100 nodes, and RecomputeCover over 2000 x 2000 nodes and 20 layers (also
// under a coating that covers them all). Each runs with one thread and with all threads
// (the argument; 0 = all cores).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <thread>

#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "engine/layer_stack.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

// Built once and shared by the SmoothTop and RecomputeCover benchmarks.
LayerStack& Shared() {
  static std::unique_ptr<LayerStack> stack = [] {
    SetThreadCount(0);
    return test::MakeStack(10.0f, 10.0f, 2000);
  }();
  return *stack;
}

void Threads(benchmark::State& state) {
  SetThreadCount(static_cast<int>(state.range(0)));
  state.counters["threads"] = ThreadCount();
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Setup2000(benchmark::State& state) {
  Threads(state);
  for (auto _ : state) {
    auto stack = test::MakeStack(10.0f, 10.0f, 2000);
    benchmark::DoNotOptimize(stack->tables.offsets.data());
  }
  state.counters["entries"] = (2 * 2000 - 1) * (2 * 2000 - 1);
  state.counters["peak_rss_MB"] = PeakRssMb();
}

void BM_SmoothTop2000Radius100(benchmark::State& state) {
  LayerStack& s = Shared();
  Threads(state);
  Layer layer(s.grid.grid_n, s.grid.grid_m, s.grid.spacing);
  for (std::int32_t m = 0; m < s.grid.grid_m; ++m) {
    for (std::int32_t n = 0; n < s.grid.grid_n; ++n) {
      const std::size_t i = s.grid.Index(n, m);
      layer.bottom.Mutable()[i] = 0.5f + 0.2f * static_cast<float>(((n / 150) + (m / 90)) % 2);
      layer.top.Mutable()[i] = layer.bottom[i] + 0.3f;
    }
  }
  const std::vector<float> original(layer.top.begin(), layer.top.end());
  const float radius = 100.0f * s.grid.spacing;
  for (auto _ : state) {
    state.PauseTiming();
    layer.top.Mutable().assign(original.begin(), original.end());
    state.ResumeTiming();
    SmoothTop(s, layer, radius);
    benchmark::DoNotOptimize(layer.top.data());
  }
}

// Twenty layers; the upper ones present only in patches, so many nodes walk deep. With
// `coated`, a last coating lies over all of them, as after a coating step: it settles
// every node, so the layers below are not read.
void CoverStack(LayerStack& s, bool coated) {
  s.layers.clear();
  for (int l = 0; l < (coated ? 21 : 20); ++l) {
    auto layer = std::make_unique<Layer>(s.grid.grid_n, s.grid.grid_m, s.grid.spacing);
    for (std::int32_t m = 0; m < s.grid.grid_m; ++m) {
      for (std::int32_t n = 0; n < s.grid.grid_n; ++n) {
        const std::size_t i = s.grid.Index(n, m);
        layer->bottom.Mutable()[i] = static_cast<float>(l);
        const bool present = l == 0 || l == 20 || ((n / (10 + l)) + (m / (7 + l))) % (l + 1) == 0;
        layer->top.Mutable()[i] = present ? layer->bottom[i] + 1.0f : layer->bottom[i];
      }
    }
    s.layers.push_back(std::move(layer));
  }
}

void BM_RecomputeCover2000x20(benchmark::State& state) {
  LayerStack& s = Shared();
  Threads(state);
  CoverStack(s, false);
  for (auto _ : state) {
    RecomputeCover(s);
    benchmark::DoNotOptimize(s.cover.data());
  }
  s.layers.clear();
}

void BM_RecomputeCoverUnderACoating(benchmark::State& state) {
  LayerStack& s = Shared();
  Threads(state);
  CoverStack(s, true);
  for (auto _ : state) {
    RecomputeCover(s);
    benchmark::DoNotOptimize(s.cover.data());
  }
  s.layers.clear();
}

BENCHMARK(BM_Setup2000)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmoothTop2000Radius100)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecomputeCover2000x20)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecomputeCoverUnderACoating)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
