// Deposition and the surface offset it is built on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/surface_fixture.h"
#include "engine/surface_reference.h"
#include "engine/surface_steps.h"

namespace vorlen {
namespace {

using testing::AddFlatLayer;
using testing::AddLayer;
using testing::FillGapsByWalking;
using testing::MakeStack;
using testing::Thickness;
using testing::Top;

ProcessStep Deposition(float thickness, float step_coverage) {
  ProcessStep step;
  step.kind = StepType::Deposition;
  step.material = "OX";
  step.legend_name = "Oxide";
  step.color[0] = 0.25f;
  step.color[1] = 0.5f;
  step.color[2] = 0.75f;
  step.alpha = 0.5f;
  step.thickness = thickness;
  step.step_coverage = step_coverage;
  return step;
}

// The x at which a row of the layer's top first falls below z, linearly interpolated.
float FirstCrossingBelow(const LayerStack& stack, std::size_t slot, std::int32_t m, float z) {
  for (std::int32_t n = 1; n < stack.grid.grid_n; ++n) {
    const float a = Top(stack, slot, n - 1, m);
    const float b = Top(stack, slot, n, m);
    if (a >= z && b < z)
      return (static_cast<float>(n - 1) + (a - z) / (a - b)) * stack.grid.spacing;
  }
  return std::numeric_limits<float>::quiet_NaN();
}

TEST(DepositionStep, FlatSurfaceGetsExactlyTheThicknessWhateverTheCoverage) {
  for (const float coverage : {0.1f, 0.5f, 1.0f}) {
    SCOPED_TRACE(coverage);
    auto stack = MakeStack(10.0f, 6.0f, 61);
    AddFlatLayer(*stack, "_SUB_", 0.5f);
    AddFlatLayer(*stack, "SI", 0.75f);
    DepositionStep(*stack, Deposition(0.3f, coverage));
    ASSERT_EQ(stack->layers.size(), 3u);
    const Layer& ox = *stack->layers[2];
    EXPECT_EQ(ox.material, "OX");
    EXPECT_EQ(ox.legend_name, "Oxide");
    EXPECT_FLOAT_EQ(ox.color[2], 0.75f);
    EXPECT_FLOAT_EQ(ox.alpha, 0.5f);
    EXPECT_FALSE(ox.is_resist);
    for (std::int32_t m = 0; m < stack->grid.grid_m; ++m) {
      for (std::int32_t n = 0; n < stack->grid.grid_n; ++n) {
        const std::size_t i = stack->grid.Index(n, m);
        ASSERT_FLOAT_EQ(ox.bottom[i], 1.25f) << n << "," << m;
        ASSERT_NEAR(ox.top[i], 1.55f, 1e-5f) << n << "," << m;
        ASSERT_EQ(stack->cover[i].layer, 2);
        ASSERT_EQ(stack->cover[i].height, ox.top[i]);
      }
    }
  }
}

// A wall 2 um high; the deposit of 0.2 um moves the wall sideways by coverage x thickness
// while both flat sides get the full thickness.
TEST(DepositionStep, VerticalStepGetsCoverageTimesThicknessOnItsWall) {
  for (const float coverage : {0.25f, 0.5f, 1.0f}) {
    SCOPED_TRACE(coverage);
    auto stack = MakeStack(4.0f, 0.4f, 241);  // spacing 0.02 um
    AddFlatLayer(*stack, "_SUB_", 0.5f);
    const std::size_t block =
        AddLayer(*stack, "SI", [](float x, float) { return x < 2.4f ? 2.5f : 0.0f; });
    DepositionStep(*stack, Deposition(0.2f, coverage));
    const std::int32_t m = stack->grid.grid_m / 2;
    const float wall = FirstCrossingBelow(*stack, block, m, 1.5f);
    const float coated = FirstCrossingBelow(*stack, 2, m, 1.5f);
    EXPECT_NEAR(coated - wall, coverage * 0.2f, 1.5f * stack->grid.spacing);
    EXPECT_NEAR(Thickness(*stack, 2, 20, m), 0.2f, 1e-5f);                  // on the block
    EXPECT_NEAR(Thickness(*stack, 2, stack->grid.grid_n - 20, m), 0.2f, 1e-5f);  // beside it
  }
}

// Trenches of 0.3 and 1.6 um in a 1 um thick layer, deposit 0.3 um with full coverage:
// the moved walls of the narrow one cross and the top sheet closes it; the wide one keeps
// a gap of about 1.6 - 2 x 0.3 whose floor lies 0.3 above the trench floor.
TEST(DepositionStep, NarrowTrenchClosesWideTrenchKeepsGap) {
  struct Case {
    float width;
    float centre_top;
    float gap;  // expected opening at mid-depth, 0 for closed
  };
  for (const Case c : {Case{0.3f, 1.8f, 0.0f}, Case{1.6f, 0.8f, 1.0f}}) {
    SCOPED_TRACE(c.width);
    auto stack = MakeStack(4.0f, 0.4f, 241);
    AddFlatLayer(*stack, "_SUB_", 0.5f);
    AddLayer(*stack, "SI",
             [&](float x, float) { return std::fabs(x - 2.4f) < c.width / 2 ? 0.0f : 1.5f; });
    DepositionStep(*stack, Deposition(0.3f, 1.0f));
    const std::int32_t m = stack->grid.grid_m / 2;
    EXPECT_NEAR(Top(*stack, 2, 120, m), c.centre_top, 1e-3f);
    EXPECT_NEAR(Top(*stack, 2, 10, m), 1.8f, 1e-5f);
    std::int32_t open = 0;
    for (std::int32_t n = 0; n < stack->grid.grid_n; ++n)
      open += Top(*stack, 2, n, m) < 1.3f ? 1 : 0;
    EXPECT_NEAR(static_cast<float>(open) * stack->grid.spacing, c.gap, 2.5f * stack->grid.spacing);
  }
}

TEST(DepositionStep, NeverThinnerThanZero) {
  // A sharp spike: the moved surface folds around it; the layer must still lie on it.
  auto stack = MakeStack(2.0f, 2.0f, 41);
  AddFlatLayer(*stack, "_SUB_", 0.1f);
  AddLayer(*stack, "SI", [](float x, float y) {
    return std::fabs(x - 1.2f) < 0.01f && std::fabs(y - 1.2f) < 0.01f ? 3.0f : 0.0f;
  });
  DepositionStep(*stack, Deposition(0.5f, 1.0f));
  const Layer& ox = *stack->layers[2];
  for (std::size_t i = 0; i < ox.top.size(); ++i) ASSERT_GE(ox.top[i], ox.bottom[i]) << i;
}

TEST(NodeNormals, PlanesGiveTheirUnitNormalAtEveryNodeIncludingEdgesAndCorners) {
  struct Case {
    const char* name;
    float slope_x, slope_y;
  };
  const std::int32_t grid_n = 5, grid_m = 4;
  const float spacing = 0.5f;
  for (const Case c : {Case{"flat", 0.0f, 0.0f}, Case{"along x", 0.5f, 0.0f},
                       Case{"along y", 0.0f, -2.0f}, Case{"oblique", 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> surface(grid_n * grid_m);
    for (std::int32_t m = 0; m < grid_m; ++m)
      for (std::int32_t n = 0; n < grid_n; ++n)
        surface[m * grid_n + n] = 3.0f + c.slope_x * (n * spacing) + c.slope_y * (m * spacing);
    std::vector<float> normals;
    NodeNormals(grid_n, grid_m, spacing, surface, normals);
    ASSERT_EQ(normals.size(), 3u * grid_n * grid_m);
    const float len = std::sqrt(c.slope_x * c.slope_x + c.slope_y * c.slope_y + 1.0f);
    for (std::int32_t i = 0; i < grid_n * grid_m; ++i) {
      ASSERT_NEAR(normals[3 * i + 0], -c.slope_x / len, 1e-5f) << i;
      ASSERT_NEAR(normals[3 * i + 1], -c.slope_y / len, 1e-5f) << i;
      ASSERT_NEAR(normals[3 * i + 2], 1.0f / len, 1e-5f) << i;
    }
  }
}

TEST(NodeNormals, SingleNodeHasNoNormal) {
  std::vector<float> normals;
  NodeNormals(1, 1, 1.0f, {2.0f}, normals);
  EXPECT_EQ(normals, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(FillGaps, SingleSetNodeFillsTheWholeGrid) {
  const std::int32_t grid_n = 7, grid_m = 5;
  auto stack = MakeStack(6.0f, 4.0f, grid_n);  // for its offset table only
  ASSERT_EQ(stack->grid.grid_m, grid_m);
  std::vector<float> scratch(grid_n * grid_m, 0.0f);
  scratch[3 * grid_n + 1] = 3.25f;
  std::vector<float> result;
  FillGaps(grid_n, grid_m, stack->grid.spacing, stack->tables.offsets, result, scratch);
  EXPECT_EQ(result, std::vector<float>(grid_n * grid_m, 3.25f));
}

// One row: the rays continue the nearest two set nodes in a straight line, and equally
// near rays are averaged.
TEST(FillGaps, RaysExtrapolateAndAverageTheNearest) {
  struct Case {
    const char* name;
    std::vector<float> scratch, expected;
  };
  const Case cases[] = {
      {"extrapolate both ends", {0, 0, 1, 2, 0, 0}, {-1, 0, 1, 2, 3, 4}},
      {"single neighbour each side", {1, 0, 3}, {1, 2, 3}},
      {"nearer side wins", {5, 0, 0, 1, 3}, {5, 5, -1, 1, 3}},
      {"nothing set", {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid_n = static_cast<std::int32_t>(c.scratch.size());
    std::vector<float> result;
    FillGaps(grid_n, 1, 0.5f, std::vector<GridOffset>{GridOffset{}}, result, c.scratch);
    EXPECT_EQ(result, c.expected);
  }
}

TEST(FillGaps, EqualsTheNodeByNodeWalk) {
  auto stack = MakeStack(12.0f, 10.0f, 41);
  const std::int32_t gn = stack->grid.grid_n, gm = stack->grid.grid_m;
  std::mt19937 random(9);
  std::uniform_real_distribution<float> height(-1.0f, 2.0f);
  // Few holes are walked, many are looked up in an index: both must agree with the walk.
  for (const double share : {0.995, 0.9, 0.3, 0.02}) {
    SCOPED_TRACE(share);
    std::bernoulli_distribution is_set(share);
    std::vector<float> scratch(gn * gm, 0.0f);
    for (auto& v : scratch)
      if (is_set(random)) v = height(random);
    if (share < 0.99) {
      for (std::int32_t m = 0; m < gm; ++m) scratch[m * gn + 3] = 0.0f;  // an empty column
    }
    std::vector<float> result;
    FillGaps(gn, gm, stack->grid.spacing, stack->tables.offsets, result, scratch);
    const std::vector<float> expected =
        FillGapsByWalking(gn, gm, stack->grid.spacing, stack->tables.offsets, scratch);
    ASSERT_EQ(std::memcmp(result.data(), expected.data(), expected.size() * sizeof(float)), 0);
  }
}

// Nodes whose row and column hold no set node take the first set node of the sorted
// table; ties between equally near nodes of different value follow the table order.
TEST(FillGaps, NodesWithoutRaysTakeTheFirstSetNodeOfTheTable) {
  auto stack = MakeStack(12.0f, 10.0f, 31);
  const std::int32_t gn = stack->grid.grid_n, gm = stack->grid.grid_m;
  std::vector<float> scratch(gn * gm, 0.0f);
  for (std::int32_t m = 0; m < gm / 3; ++m)
    for (std::int32_t n = 0; n < gn / 3; ++n)
      if ((n * 7 + m * 3) % 4 != 0) scratch[m * gn + n] = 1.0f + static_cast<float>(n + 10 * m);
  std::vector<float> result;
  FillGaps(gn, gm, stack->grid.spacing, stack->tables.offsets, result, scratch);
  std::int32_t checked = 0;
  for (std::int32_t m = gm / 3; m < gm; ++m) {
    for (std::int32_t n = gn / 3; n < gn; ++n) {
      float expected = 0.0f;
      for (const GridOffset& o : stack->tables.offsets) {
        const std::int32_t qn = n + o.dn, qm = m + o.dm;
        if (qn < 0 || qm < 0 || qn >= gn || qm >= gm || scratch[qm * gn + qn] == 0.0f) continue;
        expected = scratch[qm * gn + qn];
        break;
      }
      ASSERT_EQ(result[m * gn + n], expected) << n << "," << m;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(FillGaps, NanCountsAsSetAndPassesThrough) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> result;
  FillGaps(3, 1, 1.0f, std::vector<GridOffset>{GridOffset{}}, result, {nan, 0.0f, 0.0f});
  EXPECT_TRUE(std::isnan(result[0]));
  EXPECT_TRUE(std::isnan(result[1]));
}

TEST(OffsetSurface, ExactZeroHeightCountsAsNoHeight) {
  // A cut of exactly the surface height gives 0.0 everywhere: no triangle leaves a height,
  // so nothing can be filled either and the result is 0.0 without any NaN.
  auto stack = MakeStack(2.0f, 2.0f, 11);
  std::vector<float> surface(stack->NodeCount(), 0.75f), result;
  OffsetSurface(*stack, result, surface, -0.75f, 1.0f);
  EXPECT_EQ(result, std::vector<float>(stack->NodeCount(), 0.0f));
}

}  // namespace
}  // namespace vorlen
