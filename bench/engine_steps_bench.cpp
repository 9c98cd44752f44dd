// Speed of the surface steps on a trench pattern, at grid_n 1000 and 2000, on one thread,
// two and all threads, with the kernels of each instruction set. Arguments: grid_n,
// threads (0 = all cores), isa (0 baseline, 1 AVX2, 2 AVX-512; a set the processor lacks
// runs the best one it has, see the "isa" counter).
//
// The structure is made once per grid size by the steps themselves: substrate, 1 um of
// silicon, a resist pattern of trench lines, an etch of the trenches and a strip. Each
// measured step is then undone outside the timed region.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/isa.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "engine/layer_stack.h"
#include "engine/structure_snapshot.h"
#include "engine/surface_steps.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

constexpr float kWindow = 100.0f;  // um, square
constexpr std::uint32_t kTrenchLayer = 1;
constexpr std::uint32_t kDotLayer = 2;

MaskPolygon Box(double x0, double y0, double x1, double y1, std::uint32_t layer) {
  MaskPolygon p;
  p.points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  p.layer = layer;
  p.min_x = x0;
  p.min_y = y0;
  p.max_x = x1;
  p.max_y = y1;
  return p;
}

void AddFlat(LayerStack& stack, const char* material, float thickness) {
  auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
  layer->material = material;
  for (std::size_t i = 0; i < layer->top.size(); ++i) {
    layer->bottom.Mutable()[i] = stack.cover[i].height;
    layer->top.Mutable()[i] = layer->bottom[i] + thickness;
  }
  stack.layers.push_back(std::move(layer));
  RecomputeCover(stack);
}

// Trench lines 2 um wide at a 5 um pitch (tilted a little so that rows differ) and
// 10,000 small rectangles on a second mask layer for the photo step.
std::unique_ptr<LayerStack> MakeStructure(std::int32_t grid_n) {
  auto stack = test::MakeStack(kWindow, kWindow, grid_n);
  const double margin = 0.1 * kWindow;
  for (int k = 0; k < 24; ++k) {
    const double x = margin + 2.0 + 5.0 * k;
    MaskPolygon p;
    p.points = {{x, margin},
                {x + 2.0, margin},
                {x + 4.0, margin + kWindow},
                {x + 2.0, margin + kWindow},
                {x, margin}};
    p.layer = kTrenchLayer;
    p.min_x = x;
    p.max_x = x + 4.0;
    p.min_y = margin;
    p.max_y = margin + kWindow;
    stack->mask_polygons.push_back(p);
  }
  for (int j = 0; j < 100; ++j) {
    for (int i = 0; i < 100; ++i) {
      const double x = margin + 0.2 + 1.0 * i, y = margin + 0.3 + 1.0 * j;
      stack->mask_polygons.push_back(Box(x, y, x + 0.6, y + 0.45, kDotLayer));
    }
  }

  AddFlat(*stack, "_SUB_", 0.05f * kWindow);
  AddFlat(*stack, "SI", 1.0f);
  ProcessStep photo;
  photo.material = photo.legend_name = "PR";
  photo.thickness = 1.5f;
  photo.mask_id = kTrenchLayer;
  photo.dark_mask = false;  // resist outside the trench lines
  photo.resolution = 0.5f;
  photo.taper = 85.0f;
  PhotoStep(*stack, photo);
  ProcessStep etch;
  etch.depth = 0.8f;
  etch.iso = 0.2f;
  etch.targets = {"SI"};
  EtchStep(*stack, etch);
  StripStep(*stack, ProcessStep{});
  // An oxide over the trenches and a fresh resist mask for the etch benchmark.
  ProcessStep deposition;
  deposition.material = "OX";
  deposition.thickness = 0.3f;
  deposition.step_coverage = 0.7f;
  DepositionStep(*stack, deposition);
  photo.dark_mask = true;
  PhotoStep(*stack, photo);
  return stack;
}

LayerStack& Structure(std::int32_t grid_n) {
  static std::map<std::int32_t, std::unique_ptr<LayerStack>> cache;
  auto& entry = cache[grid_n];
  if (!entry) {
    SetThreadCount(0);
    entry = MakeStructure(grid_n);
  }
  return *entry;
}

// Sets the thread count and the instruction set of a benchmark's arguments, and puts both
// back (all cores, no limit) when the benchmark ends.
class Setting {
 public:
  explicit Setting(benchmark::State& state) : state_(state) {
    SetThreadCount(static_cast<int>(state.range(1)));
    LimitIsa(static_cast<Isa>(state.range(2)));
  }
  ~Setting() {
    state_.counters["threads"] = ThreadCount();
    state_.counters["isa"] = static_cast<double>(ActiveIsa());
    SetThreadCount(0);
    LimitIsa(Isa::kAvx512);
  }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  benchmark::State& state_;
};

template <typename Step>
void RunStep(benchmark::State& state, Step&& step) {
  const auto grid_n = static_cast<std::int32_t>(state.range(0));
  LayerStack& stack = Structure(grid_n);
  const Setting setting(state);
  // Every round starts from the same structure; a step pays for copying the arrays it
  // writes, as it does in a run that keeps its history.
  const StructureSnapshot before = TakeSnapshot(stack, 0, "");
  for (auto _ : state) {
    step(stack);
    state.PauseTiming();
    RestoreSnapshot(stack, before);
    state.ResumeTiming();
  }
}

void BM_Deposition(benchmark::State& state) {
  ProcessStep step;
  step.material = "NIT";
  step.thickness = 0.4f;
  step.step_coverage = 0.6f;
  RunStep(state, [&](LayerStack& s) { DepositionStep(s, step); });
}

void BM_Etch(benchmark::State& state) {
  ProcessStep step;
  step.depth = 0.5f;
  step.iso = 0.5f;
  step.targets = {"OX", "SI"};
  RunStep(state, [&](LayerStack& s) { EtchStep(s, step); });
}

// 10,000 polygons, a resolution of 50 nodes, edge distances of a dark mask.
void BM_Photo(benchmark::State& state) {
  ProcessStep step;
  step.material = step.legend_name = "PR";
  step.thickness = 1.0f;
  step.mask_id = kDotLayer;
  step.dark_mask = true;
  step.taper = 80.0f;
  const float spacing = Structure(static_cast<std::int32_t>(state.range(0))).grid.spacing;
  step.resolution = 50.0f * spacing;
  RunStep(state, [&](LayerStack& s) { PhotoStep(s, step); });
}

void BM_Release(benchmark::State& state) {
  ProcessStep step;
  step.targets = {"SI"};
  RunStep(state, [&](LayerStack& s) { ReleaseStep(s, step); });
}

void BM_Strip(benchmark::State& state) {
  RunStep(state, [&](LayerStack& s) { StripStep(s, ProcessStep{}); });
}

// The surface offset alone, as a deposition uses it.
void BM_OffsetSurface(benchmark::State& state) {
  LayerStack& stack = Structure(static_cast<std::int32_t>(state.range(0)));
  const Setting setting(state);
  std::vector<float> surface(stack.cover.size()), result;
  for (std::size_t i = 0; i < surface.size(); ++i) surface[i] = stack.cover[i].height;
  for (auto _ : state) {
    OffsetSurface(stack, result, surface, 0.4f, 0.6f);
    benchmark::DoNotOptimize(result.data());
  }
}

// A stripped-down stand-in of the resampling: two triangles per cell of the unmoved
// surface, plane height and inside test at the 3 x 3 nodes around each. It is the yard
// stick of the deposition and etch figures; the arithmetic bounds it, not the memory.
void BM_ResampleStandIn(benchmark::State& state) {
  LayerStack& stack = Structure(static_cast<std::int32_t>(state.range(0)));
  const Setting setting(state);
  const std::int32_t gn = stack.grid.grid_n, gm = stack.grid.grid_m;
  const float s = stack.grid.spacing;
  std::vector<float> h(stack.cover.size());
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = stack.cover[i].height;
  std::vector<float> row_sum(gm);
  for (auto _ : state) {
    ParallelFor(0, gm - 1, [&](std::int64_t m) {
      float sum = 0.0f;
      for (std::int32_t n = 0; n + 1 < gn; ++n) {
        const std::size_t i = static_cast<std::size_t>(m) * gn + n;
        const float xa = n * s, ya = m * s;
        const float za = h[i], zb = h[i + 1], zc = h[i + gn + 1], zd = h[i + gn];
        for (int t = 0; t < 2; ++t) {
          // Vertices p, q, r of triangle (A, B, D) or (B, C, D).
          const float px = t == 0 ? xa : xa + s, py = ya, pz = t == 0 ? za : zb;
          const float qx = t == 0 ? xa + s : xa + s, qy = t == 0 ? ya : ya + s,
                      qz = t == 0 ? zb : zc;
          const float rx = xa, ry = ya + s, rz = zd;
          const float e1x = qx - px, e1y = qy - py, e1z = qz - pz;
          const float e2x = rx - px, e2y = ry - py, e2z = rz - pz;
          const float nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z,
                      nz = e1x * e2y - e1y * e2x;
          const float a = e1x * e1x + e1y * e1y + e1z * e1z;
          const float b = e1x * e2x + e1y * e2y + e1z * e2z;
          const float c = e2x * e2x + e2y * e2y + e2z * e2z;
          const float g = 1.0f / (a * c - b * b);
          for (std::int32_t dm = 0; dm < 3; ++dm) {
            for (std::int32_t dn = 0; dn < 3; ++dn) {
              const float x = (n + dn) * s, y = (m + dm) * s;
              const float z = (py * ny + px * nx + pz * nz - x * nx - y * ny) / nz;
              const float qx2 = x - px, qy2 = y - py, qz2 = z - pz;
              const float e1q = e1x * qx2 + e1y * qy2 + e1z * qz2;
              const float e2q = e2x * qx2 + e2y * qy2 + e2z * qz2;
              const float u = (a * e2q - e1q * b) * g, v = (c * e1q - e2q * b) * g;
              if (u >= -0.001f && v >= -0.001f && u + v <= 1.001f) sum += z;
            }
          }
        }
      }
      row_sum[static_cast<std::size_t>(m)] = sum;
    });
    benchmark::DoNotOptimize(row_sum.data());
  }
}

constexpr int kMachineIsa = static_cast<int>(Isa::kAvx512);  // no limit

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int grid_n : {1000, 2000}) {
    for (const int threads : {1, 2, 0}) b->Args({grid_n, threads, kMachineIsa});
  }
  b->ArgNames({"grid_n", "threads", "isa"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The steps built on the surface offset, at grid_n 2000 with every instruction set too.
void SizesAndIsas(benchmark::internal::Benchmark* b) {
  Sizes(b);
  for (const int isa : {0, 1}) {
    for (const int threads : {1, 2, 0}) b->Args({2000, threads, isa});
  }
}

BENCHMARK(BM_ResampleStandIn)->Apply(Sizes);
BENCHMARK(BM_OffsetSurface)->Apply(SizesAndIsas);
BENCHMARK(BM_Deposition)->Apply(SizesAndIsas);
BENCHMARK(BM_Etch)->Apply(SizesAndIsas);
BENCHMARK(BM_Photo)->Apply(Sizes);
BENCHMARK(BM_Release)->Apply(Sizes);
BENCHMARK(BM_Strip)->Apply(Sizes);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
