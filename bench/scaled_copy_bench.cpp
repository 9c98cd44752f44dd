// The window rescales the current picture on the processor at every repaint: a captured
// 1920-wide picture into the render area of a 1200 x 800 window (1200 x 456), and an
// enlargement of a small picture to the same area.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "render/scaled_copy.h"

namespace {

void BM_ScaledCopy(benchmark::State& state) {
  const auto width = static_cast<std::int32_t>(state.range(0));
  const auto height = static_cast<std::int32_t>(state.range(1));
  const std::int32_t cw = 1200, ch = 456;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
  const float scale = vorlen::FitScale(width, height, cw, ch);
  for (auto _ : state) {
    vorlen::StepImage copy = vorlen::ScaledCopy(pixels.data(), width, height, scale);
    benchmark::DoNotOptimize(copy.pixels.data());
  }
  const auto copy = vorlen::ScaledCopy(pixels.data(), width, height, scale);
  state.counters["copy_w"] = copy.width;
  state.counters["copy_h"] = copy.height;
}
BENCHMARK(BM_ScaledCopy)->Args({1920, 1080})->Args({1920, 2160})->Args({320, 180})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
