// Speed of one capture on Mesa's software GL: a stack of 8 layers at grid_n 1000 and 2000,
// with the merged meshes the renderer uses and with the full reference meshes. Counters
// split a capture into mesh build, upload, draw (until the GL has finished) and read-back,
// and give the triangles submitted.
//
// Arguments: grid_n, mesh mode (0 full, 1 merged), layers rebuilt (0 all, 1 only the top
// one, as after a typical step; 2: a stack of the substrate alone, the yardstick of one
// full-resolution layer).
//
// BM_LiveFrame: a frame of the live view, the cmos_stack example run at -N 1000 and drawn
// at 1200 x 480 from a camera that turns a little every frame, the meshes built before the
// timing starts; with the merged and with the simplified meshes. Run with OMP_NUM_THREADS
// and LP_NUM_THREADS to bound the cores.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "base/parallel.h"
#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "process/color_table.h"
#include "mesh/merged_mesh.h"
#include "render/renderer.h"
#include "render/capture.h"
#include "render/render_fixture.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

constexpr float kWindow = 10.0f;  // um, square

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A CMOS-like stack: substrate, isolation oxide with trenches, poly lines with sloped
// edges, a conformal nitride, a see-through resist with round tapered contact holes,
// metal lines, a passivation with rounded bumps and a thin see-through film.
std::unique_ptr<LayerStack> BenchStack(std::int32_t grid_n, bool substrate_only = false) {
  auto stack = test::MakeStack(kWindow, kWindow, grid_n);
  stack->process.show_legend = 1.0f;
  stack->process.show_heights = 1.0f;
  const float s = stack->grid.spacing;
  const float x0 = stack->grid.margin_x, y0 = stack->grid.margin_y;
  auto x_of = [=](std::int32_t n) { return static_cast<float>(n) * s - x0; };
  auto y_of = [=](std::int32_t m) { return static_cast<float>(m) * s - y0; };
  test::AddSubstrate(*stack);
  if (substrate_only) return stack;
  test::AddLayer(*stack, "Oxide", 0.3f, 0.5f, 0.9f, 1.0f, [=](std::int32_t n, std::int32_t m) {
    const float x = std::fmod(x_of(n) + 20.0f, 2.5f), y = y_of(m);
    return x > 1.8f && y > 1.0f && y < 8.5f ? 0.0f : 0.6f;
  });
  test::AddLayer(*stack, "Poly", 0.8f, 0.2f, 0.2f, 1.0f, [=](std::int32_t n, std::int32_t) {
    const float x = std::fmod(x_of(n) + 20.0f, 2.5f);
    const float edge = std::min(x - 0.5f, 1.2f - x);  // a 0.7 um line with 0.05 um slopes
    return 0.3f * Clamp01(edge / 0.05f);
  });
  test::AddLayer(*stack, "Nitride", 0.2f, 0.7f, 0.4f, 1.0f,
                 [](std::int32_t, std::int32_t) { return 0.1f; });
  test::AddLayer(*stack, "Resist", 0.9f, 0.5f, 0.2f, 0.6f, [=](std::int32_t n, std::int32_t m) {
    const float cx = std::round(x_of(n) / 1.25f) * 1.25f, cy = std::round(y_of(m) / 1.25f) * 1.25f;
    const float r = std::hypot(x_of(n) - cx, y_of(m) - cy);
    return 0.8f * Clamp01((r - 0.25f) / 0.1f);
  });
  test::AddLayer(*stack, "Metal", 0.7f, 0.7f, 0.75f, 1.0f, [=](std::int32_t, std::int32_t m) {
    const float y = std::fmod(y_of(m) + 20.0f, 2.0f);
    return y > 0.6f && y < 1.4f ? 0.4f : 0.0f;
  });
  test::AddLayer(*stack, "Passivation", 0.5f, 0.8f, 0.9f, 0.5f, [=](std::int32_t n, std::int32_t m) {
    const float dx = x_of(n) - 7.0f, dy = y_of(m) - 6.0f;
    return 0.2f + 0.6f * std::exp(-(dx * dx + dy * dy) / 2.0f) * (dx * dx + dy * dy < 9.0f);
  });
  test::AddLayer(*stack, "Film", 0.6f, 0.3f, 0.7f, 0.4f,
                 [](std::int32_t, std::int32_t) { return 0.02f; });
  return stack;
}

struct Rig {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  MessageLog log{sink};
  std::unique_ptr<Renderer> renderer;
  std::map<std::int32_t, std::unique_ptr<LayerStack>> stacks;
};

Rig& Shared(MeshMode mode) {
  static std::map<MeshMode, std::unique_ptr<Rig>> rigs;
  auto& rig = rigs[mode];
  if (!rig) {
    rig = std::make_unique<Rig>();
    RendererOptions options;
    options.surface_shader = std::string(VORLEN_SOURCE_DIR) + "/data/surface.shader";
    options.point_shader = std::string(VORLEN_SOURCE_DIR) + "/data/point.shader";
    options.mesh_mode = mode;
    std::string error;
    rig->renderer = Renderer::Create(rig->log, &error, options);
  }
  return *rig;
}

void BM_Capture(benchmark::State& state) {
  const auto grid_n = static_cast<std::int32_t>(state.range(0));
  const MeshMode mode = state.range(1) == 0 ? MeshMode::kFull : MeshMode::kMerged;
  const bool top_only = state.range(2) == 1;
  const bool substrate_only = state.range(2) == 2;
  Rig& rig = Shared(mode);
  if (!rig.renderer) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  rig.renderer->MakeCurrent();
  auto& stack = rig.stacks[substrate_only ? -grid_n : grid_n];
  if (!stack) stack = BenchStack(grid_n, substrate_only);
  ProcessStep step;
  step.title = "Bench";
  // Warm up: the first capture of a process also compiles the driver's shaders and makes
  // the fonts.
  // A written array is a new one: every mesh is built again.
  for (auto& layer : stack->layers) {
    if (layer) layer->top.Mutable();
  }
  rig.renderer->Capture(*stack, step, 1);
  CaptureTimings sum;
  StepImage last;
  for (auto _ : state) {
    for (std::size_t slot = 0; slot < stack->layers.size(); ++slot) {
      if (stack->layers[slot] && (!top_only || slot + 1 == stack->layers.size())) {
        stack->layers[slot]->top.Mutable();
      }
    }
    StepImage image = rig.renderer->Capture(*stack, step, 1);
    benchmark::DoNotOptimize(image.pixels.data());
    last = std::move(image);
    const CaptureTimings& t = rig.renderer->last_timings();
    sum.mesh.build_seconds += t.mesh.build_seconds;
    sum.mesh.upload_seconds += t.mesh.upload_seconds;
    sum.mesh.triangles = t.mesh.triangles;
    sum.draw_seconds += t.draw_seconds;
    sum.readback_seconds += t.readback_seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_s"] = sum.mesh.build_seconds / n;
  state.counters["upload_s"] = sum.mesh.upload_seconds / n;
  state.counters["draw_s"] = sum.draw_seconds / n;
  state.counters["readback_s"] = sum.readback_seconds / n;
  state.counters["triangles"] = static_cast<double>(sum.mesh.triangles);
  test::MaybeWritePicture(last, "bench_" + std::to_string(grid_n) + "_" +
                                    (mode == MeshMode::kFull ? "full" : "merged") + ".png");
  rig.renderer->Release();
}

// The merged mesh of every layer of the stack, without GL. Arguments: grid_n, threads
// (0 = all cores).
void BM_MergedMeshBuild(benchmark::State& state) {
  const auto grid_n = static_cast<std::int32_t>(state.range(0));
  static std::map<std::int32_t, std::unique_ptr<LayerStack>> stacks;
  auto& stack = stacks[grid_n];
  if (!stack) stack = BenchStack(grid_n);
  SetThreadCount(static_cast<int>(state.range(1)));
  const NodeWindow window = NodeWindowOf(*stack);
  std::int64_t triangles = 0;
  for (auto _ : state) {
    std::vector<LayerHeights> below;
    triangles = 0;
    for (const auto& layer : stack->layers) {
      const MeshData mesh = BuildMergedMesh(HeightsOf(*layer), below, window);
      triangles += static_cast<std::int64_t>(mesh.indices.size() / 3);
      below.push_back(HeightsOf(*layer));
    }
  }
  SetThreadCount(0);
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_MergedMeshBuild)->Args({1000, 1})->Args({1000, 0})->Args({2000, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The cmos_stack example at grid_n 1000, every step run.
std::unique_ptr<LayerStack> CmosStackAt1000(MessageLog& log) {
  const std::filesystem::path example =
      std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";
  std::ifstream in(example / "process.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string process = text.str();
  const std::size_t n = process.find("-N ");
  if (n == std::string::npos) return nullptr;
  const std::size_t end = process.find(' ', n + 3);
  process.replace(n, end - n, "-N 1000");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vorlen_live_frame_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "process.txt") << process;
  ColorTable colors;
  if (LoadColorTable(std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors) != 0) {
    return nullptr;
  }
  GdsDatabase database;
  if (ReadGdsFile(database, example / "layout.gds", log) != 0) return nullptr;
  auto stack = test::StackFromFile(folder / "process.txt", database, log, colors);
  for (const ProcessStep& step : stack->process.steps) ExecuteStep(*stack, step, log, folder);
  std::filesystem::remove_all(folder);
  return stack;
}

void BM_LiveFrame(benchmark::State& state) {
  const MeshMode mode = static_cast<MeshMode>(state.range(0));
  Rig& rig = Shared(mode);
  if (!rig.renderer) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  rig.renderer->MakeCurrent();
  auto& stack = rig.stacks[-1];
  if (!stack) stack = CmosStackAt1000(rig.log);
  if (!stack) {
    state.SkipWithError("cmos_stack example not found");
    return;
  }
  const ViewOptions view = ViewOptionsOf(stack->process);
  float highest = 0.0f;
  for (const CoverCell& cell : stack->cover) highest = std::max(highest, cell.height);
  CameraParams camera =
      ViewCameraParams(stack->process.window_dx, stack->process.window_dy, highest,
                       stack->process.camera_angle, ViewState{20.0, 40.0, 1.0});
  // The first frame builds and uploads every mesh (once: the benchmark calls this again).
  static std::map<MeshMode, MeshTimings> first_frames;
  rig.renderer->Draw(*stack, camera, view, 1200, 480);
  if (!first_frames.contains(mode)) first_frames[mode] = rig.renderer->last_timings().mesh;
  const MeshTimings first = first_frames[mode];
  double draw = 0.0, readback = 0.0;
  StepImage last;
  for (auto _ : state) {
    camera.azimuth += 1.0;
    StepImage frame = rig.renderer->Draw(*stack, camera, view, 1200, 480);
    benchmark::DoNotOptimize(frame.pixels.data());
    draw += rig.renderer->last_timings().draw_seconds;
    readback += rig.renderer->last_timings().readback_seconds;
    last = std::move(frame);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["draw_s"] = draw / n;
  state.counters["readback_s"] = readback / n;
  state.counters["first_build_s"] = first.build_seconds;
  state.counters["first_upload_s"] = first.upload_seconds;
  state.counters["triangles"] = static_cast<double>(rig.renderer->last_timings().mesh.triangles);
  test::MaybeWritePicture(last, std::string("live_frame_") +
                                    (mode == MeshMode::kSimplified ? "simplified" : "merged") + ".png");
  rig.renderer->Release();
}
// Mesh mode: 1 merged, 2 simplified.
BENCHMARK(BM_LiveFrame)->Arg(static_cast<int>(MeshMode::kMerged))
    ->Arg(static_cast<int>(MeshMode::kSimplified))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// grid_n, mode, rebuilt layers. The full meshes take seconds per picture: one iteration.
BENCHMARK(BM_Capture)->Args({1000, 1, 0})->Args({1000, 1, 1})->Args({2000, 1, 0})
    ->Args({2000, 1, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Capture)->Args({1000, 0, 0})->Args({2000, 0, 0})->Args({1000, 0, 2})
    ->Args({2000, 0, 2})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
