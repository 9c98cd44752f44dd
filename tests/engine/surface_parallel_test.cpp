// The surface steps give the same bits on any number of threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base/parallel.h"
#include "engine/surface_fixture.h"
#include "engine/surface_steps.h"

namespace vorlen {
namespace {

using testing::AddFlatLayer;
using testing::AddLayer;
using testing::MakeStack;

// Trenches and pillars of random size and a rough top: lateral moves of many nodes, folds
// in both directions and triangles that reach across row bands. The structure is built
// serially, so it is the same for every run.
std::unique_ptr<LayerStack> RoughStructure() {
  SetThreadCount(1);
  auto stack = MakeStack(6.0f, 5.0f, 121);
  AddFlatLayer(*stack, "_SUB_", 0.3f);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> bumps(stack->NodeCount());
  for (auto& b : bumps) b = 0.02f * u(random);
  const float s = stack->grid.spacing;
  AddLayer(*stack, "SI", [&](float x, float y) {
    const auto i = static_cast<std::size_t>(std::lround(y / s)) * stack->grid.grid_n +
                   static_cast<std::size_t>(std::lround(x / s));
    const bool trench = std::fmod(x + 0.3f * y, 1.1f) < 0.35f;
    const bool pillar = std::hypot(x - 4.0f, y - 2.0f) < 0.6f;
    return 0.3f + (pillar ? 1.6f : trench ? 0.0f : 0.8f) + bumps[i];
  });
  stack->mask_polygons.push_back(
      {{{1.0, 1.0}, {5.5, 1.3}, {4.0, 4.9}, {2.2, 3.0}, {1.0, 1.0}}, 1, 1.0, 1.0, 5.5, 4.9});
  return stack;
}

struct Result {
  std::vector<std::vector<float>> tops, bottoms;
  std::vector<std::uint8_t> kept;
  std::vector<float> distance;
};

Result RunAll(int threads) {
  auto stack = RoughStructure();
  SetThreadCount(threads);
  ProcessStep deposition;
  deposition.material = "OX";
  deposition.thickness = 0.4f;
  deposition.step_coverage = 0.8f;
  DepositionStep(*stack, deposition);
  ProcessStep photo;
  photo.material = "PR";
  photo.thickness = 0.7f;
  photo.mask_id = 1;
  photo.dark_mask = true;
  photo.resolution = 0.5f;
  photo.taper = 70.0f;
  PhotoStep(*stack, photo);
  ProcessStep etch;
  etch.depth = 0.9f;
  etch.iso = 0.7f;
  etch.targets = {"OX", "SI"};
  EtchStep(*stack, etch);
  ProcessStep release;
  release.targets = {"SI"};
  ReleaseStep(*stack, release);
  // A cut through the whole stack down to below zero mixes signs in the front.
  std::vector<float> surface(stack->NodeCount()), front;
  for (std::size_t i = 0; i < surface.size(); ++i) surface[i] = stack->cover[i].height;
  OffsetSurface(*stack, front, surface, -2.5f, 0.9f);

  Result r;
  for (const auto& layer : stack->layers) {
    r.tops.push_back(layer->top);
    r.bottoms.push_back(layer->bottom);
  }
  r.tops.push_back(front);
  std::vector<std::uint8_t> raw;
  RasterizeMask(*stack, raw, 1, true);
  MajorityFilter(*stack, r.kept, raw, 0.4f);
  EdgeDistance(*stack, r.distance, r.kept);
  return r;
}

TEST(SurfaceSteps, SerialAndParallelGiveIdenticalBits) {
  testing::ThreadCountGuard guard;
  const Result serial = RunAll(1);
  for (const int threads : {2, 5, 16}) {
    SCOPED_TRACE(threads);
    const Result parallel = RunAll(threads);
    ASSERT_EQ(parallel.tops.size(), serial.tops.size());
    for (std::size_t k = 0; k < serial.tops.size(); ++k) {
      // Byte comparison: NaN or signed zeros must match as well.
      ASSERT_EQ(std::memcmp(parallel.tops[k].data(), serial.tops[k].data(),
                            serial.tops[k].size() * sizeof(float)),
                0)
          << "tops " << k;
      if (k < serial.bottoms.size()) {
        ASSERT_EQ(std::memcmp(parallel.bottoms[k].data(), serial.bottoms[k].data(),
                              serial.bottoms[k].size() * sizeof(float)),
                  0)
            << "bottoms " << k;
      }
    }
    EXPECT_EQ(parallel.kept, serial.kept);
    EXPECT_EQ(parallel.distance, serial.distance);
  }
}

}  // namespace
}  // namespace vorlen
