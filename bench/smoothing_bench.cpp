// Speed of the disc smoothing (coating and resist) on a 20 x 10 um window with grid_n
// nodes across, for a thin and a thick coating, per instruction set and thread count.
// Arguments: grid_n, radius in nm, threads (0 = all cores), instruction set (0 baseline,
// 1 AVX2, 2 AVX-512; a set the processor lacks runs the best one it has).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "base/isa.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

void BM_SmoothTop(benchmark::State& state) {
  const auto grid_n = static_cast<std::int32_t>(state.range(0));
  const float radius = static_cast<float>(state.range(1)) / 1000.0f;
  SetThreadCount(static_cast<int>(state.range(2)));
  LimitIsa(static_cast<Isa>(state.range(3)));
  auto stack = test::MakeStack(20.0f, 10.0f, grid_n);
  Layer layer(stack->grid.grid_n, stack->grid.grid_m, stack->grid.spacing);
  // A surface of trench lines 1 um deep under a 2 um film.
  std::vector<float> rough(layer.top.size());
  for (std::int32_t m = 0; m < stack->grid.grid_m; ++m) {
    for (std::int32_t n = 0; n < stack->grid.grid_n; ++n) {
      const float x = stack->grid.NodeX(n);
      const bool trench = std::fmod(x, 2.0f) < 0.7f;
      rough[stack->grid.Index(n, m)] = (trench ? 1.0f : 2.0f) + 2.0f;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    layer.top.Mutable().assign(rough.begin(), rough.end());
    state.ResumeTiming();
    SmoothTop(*stack, layer, radius);
    benchmark::DoNotOptimize(layer.top.data());
  }
  state.counters["threads"] = ThreadCount();
  state.SetLabel(IsaName(ActiveIsa()));
  SetThreadCount(0);
  LimitIsa(Isa::kAvx512);
}

void Cases(benchmark::internal::Benchmark* b) {
  for (const int grid_n : {2000}) {
    for (const int radius : {2640, 4400}) {
      for (const int threads : {1, 2, 0}) {
        for (const int isa : {0, 1, 2}) b->Args({grid_n, radius, threads, isa});
      }
    }
  }
  b->ArgNames({"grid_n", "radius_nm", "threads", "isa"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SmoothTop)->Apply(Cases);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
