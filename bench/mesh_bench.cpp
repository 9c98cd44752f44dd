// Layer meshes of the shipped examples: triangles per picture (summed over the live layers
// after every step) for the full, merged and simplified meshes, and the time to build
// every layer's mesh after the last step.
//
// Arguments: example (0 mems_cantilever, 1 cmos_stack, 2 low_coverage), grid_n (0: the
// example's own), mesh (0 full, 1 merged, 2 simplified), threads (0: all cores).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "base/message_log.h"
#include "base/parallel.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "mesh/full_mesh.h"
#include "mesh/merged_mesh.h"
#include "mesh/simplified_surface.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

constexpr const char* kExamples[] = {"mems_cantilever", "cmos_stack", "low_coverage"};
// The bound the pictures use: a quarter pixel of a 1600 pixel wide view.
constexpr std::int32_t kViewWidth = 1600;
constexpr float kPixelFraction = 0.25f;

LayerHeights HeightsOf(const Layer& layer) { return {layer.bottom, layer.top, layer.alpha}; }

NodeWindow WindowOf(const LayerStack& stack) {
  return {stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing,
          static_cast<std::int32_t>(stack.grid.margin_x / stack.grid.spacing),
          static_cast<std::int32_t>(stack.grid.margin_y / stack.grid.spacing)};
}

std::int64_t Triangles(const MeshData& mesh) { return static_cast<std::int64_t>(mesh.indices.size() / 3); }

// The meshes of every live layer, each with the layers drawn before it.
template <typename Visit>
void ForEachLayer(const LayerStack& stack, Visit visit) {
  std::vector<LayerHeights> below;
  for (const auto& layer : stack.layers) {
    if (layer == nullptr) continue;
    visit(HeightsOf(*layer), below);
    below.push_back(HeightsOf(*layer));
  }
}

MeshData Build(int mode, const LayerStack& stack, const LayerHeights& layer,
               const std::vector<LayerHeights>& below) {
  const NodeWindow window = WindowOf(stack);
  if (mode == 0) return BuildFullMesh(layer, window);
  if (mode == 1) return BuildMergedMesh(layer, below, window);
  const SurfaceTolerance tolerance{
      HeightToleranceForPicture(stack.process.window_dx, kViewWidth, kPixelFraction), 0.01f};
  return BuildSimplifiedMesh(layer, window, tolerance, HiddenBottoms(layer, below, window).flags);
}

struct ExampleRun {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  MessageLog log{sink};
  GdsDatabase database;
  std::unique_ptr<LayerStack> stack;
  std::int64_t pictures = 0;
  std::int64_t triangles[3] = {0, 0, 0};  // summed over every picture
};

// The example run to its end once per (example, grid_n), counting every picture's triangles.
ExampleRun& Run(int example, std::int32_t grid_n) {
  static std::map<std::pair<int, std::int32_t>, std::unique_ptr<ExampleRun>> runs;
  auto& slot = runs[{example, grid_n}];
  if (slot) return *slot;
  slot = std::make_unique<ExampleRun>();
  ExampleRun& run = *slot;
  const auto folder = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / kExamples[example];
  auto process = folder / "process.txt";
  if (grid_n > 0) {
    std::ifstream in(process);
    std::stringstream text;
    text << in.rdbuf();
    process = std::filesystem::temp_directory_path() /
              ("mesh_bench_" + std::to_string(example) + "_" + std::to_string(grid_n) + ".txt");
    std::ofstream(process) << std::regex_replace(text.str(), std::regex("-N [0-9]+"),
                                                 "-N " + std::to_string(grid_n));
  }
  if (ReadGdsFile(run.database, folder / "layout.gds", run.log) != 0) return run;
  run.stack = test::StackFromFile(process, run.database, run.log);
  // The full and merged meshes are counted at the example's own grid only: they are slow.
  const int first_mode = grid_n > 0 ? 2 : 0;
  for (const ProcessStep& step : run.stack->process.steps) {
    ExecuteStep(*run.stack, step, run.log, std::filesystem::temp_directory_path());
    ++run.pictures;
    ForEachLayer(*run.stack, [&](const LayerHeights& layer, const std::vector<LayerHeights>& below) {
      for (int mode = first_mode; mode < 3; ++mode) {
        run.triangles[mode] += Triangles(Build(mode, *run.stack, layer, below));
      }
    });
  }
  return run;
}

void BM_LayerMeshes(benchmark::State& state) {
  const int example = static_cast<int>(state.range(0));
  const auto grid_n = static_cast<std::int32_t>(state.range(1));
  const int mode = static_cast<int>(state.range(2));
  SetThreadCount(static_cast<int>(state.range(3)));
  ExampleRun& run = Run(example, grid_n);
  if (!run.stack) {
    state.SkipWithError("example could not be read");
    return;
  }
  std::int64_t last = 0;
  for (auto _ : state) {
    last = 0;
    ForEachLayer(*run.stack, [&](const LayerHeights& layer, const std::vector<LayerHeights>& below) {
      const MeshData mesh = Build(mode, *run.stack, layer, below);
      last += Triangles(mesh);
      benchmark::DoNotOptimize(mesh.indices.data());
    });
  }
  state.SetLabel(std::string(kExamples[example]) + " N " + std::to_string(run.stack->grid.grid_n));
  state.counters["last_step_triangles"] = static_cast<double>(last);
  if (run.triangles[mode] > 0) {
    state.counters["triangles_per_picture"] =
        static_cast<double>(run.triangles[mode]) / static_cast<double>(run.pictures);
  }
}

BENCHMARK(BM_LayerMeshes)
    ->ArgsProduct({{0, 1, 2}, {0}, {0, 1, 2}, {0}})
    ->ArgsProduct({{1}, {0, 2000}, {1, 2}, {1, 2}})
    ->Args({1, 2000, 1, 0})
    ->Args({1, 2000, 2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
