// The surface steps give the same bits on any number of threads and with the kernels of
// every instruction set, and the surface offset gives the bits of its plain serial
// version.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/isa.h"
#include "base/parallel.h"
#include "engine/nearest_node.h"
#include "engine/surface_fixture.h"
#include "engine/surface_reference.h"
#include "engine/surface_steps.h"

namespace vorlen {
namespace {

using testing::AddFlatLayer;
using testing::AddLayer;
using testing::MakeStack;

// Every instruction set (a set this processor lacks runs the best one it has) on one, a
// few and more threads than rows in some bands.
struct Variant {
  Isa isa;
  int threads;
};

std::vector<Variant> Variants() {
  std::vector<Variant> variants;
  for (const Isa isa : {Isa::kBaseline, Isa::kAvx2, Isa::kAvx512}) {
    for (const int threads : {1, 2, 5, 16}) variants.push_back({isa, threads});
  }
  return variants;
}

std::string Name(const Variant& v) {
  return std::string(IsaName(v.isa)) + ", " + std::to_string(v.threads) + " threads";
}

class SurfaceKernels : public ::testing::Test {
 protected:
  void Use(const Variant& v) {
    LimitIsa(v.isa);
    SetThreadCount(v.threads);
  }
  void TearDown() override {
    LimitIsa(Isa::kAvx512);
    SetThreadCount(0);
  }
};

// Byte comparison, signed zeros included. A NaN only has to be a NaN: which NaN an
// operation passes on when it meets two (one from the input, one it makes itself) follows
// the order of the operands, which the compiler may swap in a commutative operation, so
// two differently written versions of one formula may differ in a NaN's sign.
bool SameFloat(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameFloat(a[i], b[i])) return false;
  }
  return true;
}

// The first node where two arrays differ, for the failure message.
std::string FirstDifference(const std::vector<float>& actual, const std::vector<float>& expected,
                            std::int32_t grid_n) {
  if (actual.size() != expected.size()) return "sizes differ";
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!SameFloat(actual[i], expected[i])) {
      return "node (" + std::to_string(i % grid_n) + ", " + std::to_string(i / grid_n) +
             "): " + std::to_string(actual[i]) + " instead of " + std::to_string(expected[i]) +
             (std::signbit(actual[i]) != std::signbit(expected[i]) ? " (sign)" : "");
    }
  }
  return "none";
}

// Trenches and pillars of random size and a rough top: lateral moves of many nodes, folds
// in both directions and triangles that reach across row bands. The structure is built
// serially, so it is the same for every run.
std::unique_ptr<LayerStack> RoughStructure(std::int32_t grid_n = 121) {
  SetThreadCount(1);
  auto stack = MakeStack(6.0f, 5.0f, grid_n);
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
  GridArray<std::uint8_t> kept;
  GridArray<float> distance;
};

Result RunAll(const Variant& v) {
  auto stack = RoughStructure();
  LimitIsa(v.isa);
  SetThreadCount(v.threads);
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
    r.tops.emplace_back(layer->top);
    r.bottoms.emplace_back(layer->bottom);
  }
  r.tops.push_back(front);
  GridArray<std::uint8_t> raw;
  RasterizeMask(*stack, raw, 1, true);
  MajorityFilter(*stack, r.kept, raw, 0.4f);
  EdgeDistance(*stack, r.distance, r.kept);
  return r;
}

TEST_F(SurfaceKernels, EveryThreadCountAndInstructionSetGivesTheSerialBits) {
  const Result serial = RunAll({Isa::kBaseline, 1});
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(Name(v));
    const Result parallel = RunAll(v);
    ASSERT_EQ(parallel.tops.size(), serial.tops.size());
    for (std::size_t k = 0; k < serial.tops.size(); ++k) {
      ASSERT_TRUE(SameBits(parallel.tops[k], serial.tops[k])) << "tops " << k;
      if (k < serial.bottoms.size()) {
        ASSERT_TRUE(SameBits(parallel.bottoms[k], serial.bottoms[k])) << "bottoms " << k;
      }
    }
    EXPECT_EQ(parallel.kept, serial.kept);
    EXPECT_EQ(parallel.distance, serial.distance);
  }
}

// Surfaces that reach every path of the kernels: rows whose length leaves a partial vector
// of cells, grids too narrow for a tile, moves of many nodes sideways (triangles whose range
// spans several tiles and bands), folds, NaN heights, and cuts to exactly zero.
struct OffsetCase {
  const char* name;
  float window_dx, window_dy;
  std::int32_t grid_n;
  std::function<float(float x, float y, std::int32_t n, std::int32_t m)> height;
  float distance, lateral;
};

float Rough(float x, float y, std::int32_t n, std::int32_t m) {
  const std::uint32_t bits =
      (static_cast<std::uint32_t>(n) * 2654435761u) ^ (static_cast<std::uint32_t>(m) * 40503u);
  const float bump = 0.02f * static_cast<float>(bits % 1000u) / 1000.0f;
  const bool trench = std::fmod(x + 0.3f * y, 1.1f) < 0.35f;
  const bool pillar = std::hypot(x - 4.0f, y - 2.0f) < 0.6f;
  return 0.3f + (pillar ? 1.6f : trench ? 0.0f : 0.8f) + bump;
}

const OffsetCase kOffsetCases[] = {
    {"rough growth", 6.0f, 5.0f, 121, Rough, 0.4f, 0.8f},
    {"rough cut", 6.0f, 5.0f, 121, Rough, -0.9f, 0.7f},
    {"cut below zero", 6.0f, 5.0f, 121, Rough, -2.5f, 0.9f},
    {"wide sideways moves", 6.0f, 5.0f, 121, Rough, 0.6f, 1.0f},
    {"partial vector of cells", 1.8f, 1.3f, 19, Rough, 0.3f, 0.6f},
    {"sixteen cells and one", 1.7f, 0.9f, 18, Rough, -0.3f, 0.6f},
    {"three nodes across", 0.2f, 0.2f, 3, Rough, 0.2f, 0.9f},
    {"two nodes across", 0.1f, 0.1f, 2, Rough, -0.2f, 0.9f},
    {"tilted plane", 3.0f, 2.0f, 61,
     [](float x, float y, std::int32_t, std::int32_t) { return 1.0f + 0.7f * x - 0.4f * y; }, 0.25f,
     0.5f},
    {"steps and NaN", 3.0f, 3.0f, 47,
     [](float x, float y, std::int32_t n, std::int32_t m) {
       if (n == 20 && m % 9 == 4) return std::numeric_limits<float>::quiet_NaN();
       return x > 1.5f ? 2.0f : (y > 1.0f ? 1.0f : 0.5f);
     },
     0.3f, 0.8f},
    {"cut to exactly zero", 2.0f, 2.0f, 11,
     [](float, float, std::int32_t, std::int32_t) { return 0.75f; }, -0.75f, 1.0f},
    // Only the nodes around the corner keep a height: most nodes see no set node along
    // their row and column and are filled by the table walk.
    {"table walk", 3.0f, 3.0f, 31,
     [](float, float, std::int32_t n, std::int32_t m) { return n < 3 && m < 3 ? 1.25f : 0.75f; },
     -0.75f, 0.5f},
};

TEST_F(SurfaceKernels, OffsetSurfaceGivesTheBitsOfThePlainSerialVersion) {
  for (const OffsetCase& c : kOffsetCases) {
    SCOPED_TRACE(c.name);
    auto stack = MakeStack(c.window_dx, c.window_dy, c.grid_n);
    const std::int32_t gn = stack->grid.grid_n, gm = stack->grid.grid_m;
    const float s = stack->grid.spacing;
    std::vector<float> surface(stack->NodeCount());
    for (std::int32_t m = 0; m < gm; ++m) {
      for (std::int32_t n = 0; n < gn; ++n) {
        surface[m * gn + n] = c.height(static_cast<float>(n) * s, static_cast<float>(m) * s, n, m);
      }
    }
    const std::vector<float> expected =
        testing::ReferenceOffsetSurface(*stack, surface, c.distance, c.lateral);
    for (const Variant& v : Variants()) {
      SCOPED_TRACE(Name(v));
      Use(v);
      std::vector<float> result(3, 1.0f);  // a wrong size is replaced
      OffsetSurface(*stack, result, surface, c.distance, c.lateral);
      ASSERT_TRUE(SameBits(result, expected)) << FirstDifference(result, expected, gn);
      // In place, as the etch uses it.
      std::vector<float> in_place = surface;
      OffsetSurface(*stack, in_place.data(), in_place.data(), c.distance, c.lateral);
      ASSERT_TRUE(SameBits(in_place, expected)) << FirstDifference(in_place, expected, gn);
    }
  }
}

TEST_F(SurfaceKernels, NodeNormalsGiveTheBitsOfThePlainSerialVersion) {
  struct Grid {
    std::int32_t gn, gm;
  };
  for (const Grid g :
       {Grid{1, 1}, Grid{2, 3}, Grid{17, 4}, Grid{18, 5}, Grid{35, 9}, Grid{70, 33}}) {
    SCOPED_TRACE(std::to_string(g.gn) + " x " + std::to_string(g.gm));
    const float s = 0.05f;
    std::vector<float> surface(static_cast<std::size_t>(g.gn) * g.gm);
    for (std::int32_t m = 0; m < g.gm; ++m) {
      for (std::int32_t n = 0; n < g.gn; ++n) {
        surface[m * g.gn + n] =
            Rough(static_cast<float>(n) * s * 7.0f, static_cast<float>(m) * s * 5.0f, n, m);
      }
    }
    if (surface.size() > 40) surface[40] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> expected = testing::ReferenceNormals(g.gn, g.gm, s, surface);
    for (const Variant& v : Variants()) {
      SCOPED_TRACE(Name(v));
      Use(v);
      std::vector<float> normals;
      NodeNormals(g.gn, g.gm, s, surface, normals);
      ASSERT_TRUE(SameBits(normals, expected)) << FirstDifference(normals, expected, 3 * g.gn);
    }
  }
}

TEST_F(SurfaceKernels, FillGapsGivesTheNodeByNodeWalk) {
  auto stack = MakeStack(12.0f, 10.0f, 41);
  const std::int32_t gn = stack->grid.grid_n, gm = stack->grid.grid_m;
  std::mt19937 random(21);
  std::uniform_real_distribution<float> height(-1.0f, 2.0f);
  // Few holes (walked), many (indexed) and nodes that only the table walk reaches.
  for (const double share : {0.995, 0.6, 0.05}) {
    SCOPED_TRACE(share);
    std::bernoulli_distribution is_set(share);
    std::vector<float> scratch(gn * gm, 0.0f);
    for (auto& v : scratch)
      if (is_set(random)) v = height(random);
    const std::vector<float> expected =
        testing::FillGapsByWalking(gn, gm, stack->grid.spacing, stack->tables.offsets, scratch);
    for (const Variant& v : Variants()) {
      SCOPED_TRACE(Name(v));
      Use(v);
      std::vector<float> result;
      FillGaps(gn, gm, stack->grid.spacing, stack->tables.offsets, result, scratch);
      ASSERT_TRUE(SameBits(result, expected)) << FirstDifference(result, expected, gn);
    }
  }
}

TEST_F(SurfaceKernels, SquaredDistancesAreTheNearestByBruteForce) {
  const std::int32_t gn = 37, gm = 23;
  std::mt19937 random(5);
  for (const double share : {0.3, 0.01}) {
    SCOPED_TRACE(share);
    std::bernoulli_distribution marked(share);
    std::vector<std::uint8_t> mask(gn * gm);
    for (auto& b : mask) b = marked(random) ? 1 : 0;
    mask[gn * gm / 2] = 1;
    for (const bool target_set : {true, false}) {
      std::vector<std::int32_t> expected(mask.size(), std::numeric_limits<std::int32_t>::max());
      for (std::int32_t m = 0; m < gm; ++m) {
        for (std::int32_t n = 0; n < gn; ++n) {
          for (std::int32_t q = 0; q < gm; ++q) {
            for (std::int32_t p = 0; p < gn; ++p) {
              if ((mask[q * gn + p] != 0) != target_set) continue;
              const std::int32_t d = (n - p) * (n - p) + (m - q) * (m - q);
              expected[m * gn + n] = std::min(expected[m * gn + n], d);
            }
          }
        }
      }
      for (const Variant& v : Variants()) {
        SCOPED_TRACE(Name(v));
        Use(v);
        const auto squared = SquaredDistanceToNearest(gn, gm, mask, target_set);
        ASSERT_NE(squared, nullptr);
        ASSERT_EQ(std::vector<std::int32_t>(squared.get(), squared.get() + mask.size()), expected);
      }
    }
  }
}

}  // namespace
}  // namespace vorlen
