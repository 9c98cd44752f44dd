// Speed of one cross-section at grid_n 2000: the samples and layer regions of a cut across
// the whole window, and the same with an SVG or PNG drawing written. Argument: grid_n.
//
// The structure is made by hand over a 100 x 50 um window: a substrate and twenty layers
// of lines, trenches and bumps, each present over part of the window, so that every cut
// meets many regions that start and end between samples.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include "section/layer_regions.h"
#include "section/section.h"
#include "section/section_drawing.h"
#include "section/snapshot_fixture.h"

namespace vorlen {
namespace {

constexpr float kWindowX = 100.0f;
constexpr float kWindowY = 50.0f;
constexpr int kLayers = 20;

const StructureSnapshot& Structure(std::int32_t grid_n) {
  static std::map<std::int32_t, std::unique_ptr<StructureSnapshot>> made;
  auto& slot = made[grid_n];
  if (slot) return *slot;
  slot = std::make_unique<StructureSnapshot>();
  StructureSnapshot& s = *slot;
  s.grid = testing::WindowGrid(kWindowX, kWindowY, grid_n);
  s.step_number = 21;
  s.title = "benchmark";
  std::vector<float> surface(static_cast<std::size_t>(s.grid.NodeCount()), 0.0f);
  std::vector<float> top = surface;
  for (auto& v : top) v = 1.0f;
  s.layers.push_back(testing::LayerOf(0, surface, top, "SUB", 0.5f, 0.5f, 0.5f));
  surface = top;
  for (int k = 1; k <= kLayers; ++k) {
    // Lines of period 3..8 um along a direction that turns with k, present where a
    // cosine over the layout is positive: partial coverage, many ends.
    const float angle = 0.3f * static_cast<float>(k);
    const float period = 3.0f + static_cast<float>(k % 6);
    std::vector<float> bottom = surface;
    for (std::int32_t m = 0; m < s.grid.grid_m; ++m) {
      for (std::int32_t n = 0; n < s.grid.grid_n; ++n) {
        const float x = s.grid.NodeX(n);
        const float y = s.grid.NodeY(m);
        const float u = x * std::cos(angle) + y * std::sin(angle);
        const float t = 0.05f + 0.1f * std::cos(6.2831853f * u / period);
        const std::size_t i = s.grid.Index(n, m);
        top[i] = bottom[i] + (t > 0.0f ? t : 0.0f);
      }
    }
    s.layers.push_back(testing::LayerOf(k, bottom, top, "L" + std::to_string(k),
                                        0.1f + 0.04f * k, 0.9f - 0.04f * k, 0.5f, 0.8f));
    surface = top;
  }
  return s;
}

CutLine AcrossTheWindow() { return {0.0, 3.0, kWindowX, kWindowY - 3.0}; }

void BM_SamplesAndRegions(benchmark::State& state) {
  const StructureSnapshot& s = Structure(static_cast<std::int32_t>(state.range(0)));
  std::size_t regions = 0;
  for (auto _ : state) {
    const Section section = SampleSection(s, AcrossTheWindow());
    const auto all = AllLayerRegions(section);
    regions = 0;
    for (const auto& r : all) regions += r.size();
    benchmark::DoNotOptimize(regions);
  }
  state.counters["regions"] = static_cast<double>(regions);
}
BENCHMARK(BM_SamplesAndRegions)->Arg(2000)->Unit(benchmark::kMillisecond);

void WriteDrawing(benchmark::State& state, SectionFormat format, const char* name) {
  const StructureSnapshot& s = Structure(static_cast<std::int32_t>(state.range(0)));
  const auto path = std::filesystem::temp_directory_path() /
                    ("vorlen_section_bench_" + std::to_string(::getpid()) + name);
  for (auto _ : state) {
    const Section section = SampleSection(s, AcrossTheWindow());
    if (!WriteSectionFile(section, format, path)) state.SkipWithError("could not write");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}

void BM_SectionSvg(benchmark::State& state) { WriteDrawing(state, SectionFormat::kSvg, ".svg"); }
BENCHMARK(BM_SectionSvg)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SectionPng(benchmark::State& state) { WriteDrawing(state, SectionFormat::kPng, ".png"); }
BENCHMARK(BM_SectionPng)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SectionCsv(benchmark::State& state) { WriteDrawing(state, SectionFormat::kCsv, ".csv"); }
BENCHMARK(BM_SectionCsv)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
