// Photolithography: mask rasterising, the majority filter, edge distances and the resist.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "base/isa.h"
#include "engine/surface_fixture.h"
#include "engine/surface_steps.h"

namespace vorlen {
namespace {

using testing::AddFlatLayer;
using testing::MakeStack;
using testing::Thickness;

MaskPolygon Polygon(std::vector<MaskPolygon::Point> points, std::uint32_t layer) {
  MaskPolygon p;
  points.push_back(points.front());  // the closing vertex, as the extraction keeps it
  p.points = std::move(points);
  p.layer = layer;
  p.min_x = p.max_x = p.points[0].x;
  p.min_y = p.max_y = p.points[0].y;
  for (const auto& q : p.points) {
    p.min_x = std::min(p.min_x, q.x);
    p.max_x = std::max(p.max_x, q.x);
    p.min_y = std::min(p.min_y, q.y);
    p.max_y = std::max(p.max_y, q.y);
  }
  return p;
}

MaskPolygon Box(double x0, double y0, double x1, double y1, std::uint32_t layer) {
  return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, layer);
}

ProcessStep Photo(std::uint32_t mask_id, bool dark, float resolution, float taper,
                  float thickness = 1.0f) {
  ProcessStep step;
  step.kind = StepType::Photo;
  step.material = "PR";
  step.legend_name = "PR";
  step.color[0] = 1.0f;
  step.alpha = 0.6f;
  step.thickness = thickness;
  step.mask_id = mask_id;
  step.dark_mask = dark;
  step.resolution = resolution;
  step.taper = taper;
  return step;
}

// The nearest resist-free node by a scan of the whole sorted table from its start.
std::vector<float> EdgeDistanceByTableScan(const LayerStack& stack,
                                           const GridArray<std::uint8_t>& kept) {
  std::vector<float> out(kept.size(), 0.0f);
  for (std::int32_t m = 0; m < stack.grid.grid_m; ++m) {
    for (std::int32_t n = 0; n < stack.grid.grid_n; ++n) {
      const std::size_t i = stack.grid.Index(n, m);
      if (!kept[i]) continue;
      out[i] = std::numeric_limits<float>::max();
      for (const GridOffset& o : stack.tables.offsets) {
        const std::int32_t qn = n + o.dn, qm = m + o.dm;
        if (qn < 0 || qm < 0 || qn >= stack.grid.grid_n || qm >= stack.grid.grid_m) continue;
        if (!kept[stack.grid.Index(qn, qm)]) {
          out[i] = o.distance;
          break;
        }
      }
    }
  }
  return out;
}

TEST(PointInPolygon, EvenOddWithLeftAndBottomEdgesInside) {
  const MaskPolygon square = Box(1.0, 1.0, 3.0, 3.0, 0);
  // An L shape: the notch at the upper right is outside.
  const MaskPolygon ell = Polygon({{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}}, 0);
  // A bow tie crosses itself; even-odd keeps both lobes.
  const MaskPolygon bow = Polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 0);
  struct Case {
    const MaskPolygon* polygon;
    double x, y;
    bool inside;
  };
  const Case cases[] = {
      {&square, 2.0, 2.0, true},  {&square, 0.5, 2.0, false}, {&square, 3.5, 2.0, false},
      {&square, 2.0, 3.5, false}, {&square, 1.0, 2.0, true},  {&square, 3.0, 2.0, false},
      {&square, 2.0, 1.0, true},  {&square, 2.0, 3.0, false}, {&ell, 1.0, 3.0, true},
      {&ell, 3.0, 1.0, true},     {&ell, 3.0, 3.0, false},    {&bow, 0.2, 1.0, true},
      {&bow, 1.8, 1.0, true},     {&bow, 1.0, 0.2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointInPolygon(*c.polygon, c.x, c.y), c.inside) << c.x << "," << c.y;
  }
  EXPECT_FALSE(PointInPolygon(MaskPolygon{}, 0.0, 0.0));
}

// The rasteriser classifies whole rows at once; it must agree with the point test at
// every node, for polygons inside, across and beyond the grid, on both mask polarities.
TEST(RasterizeMask, AgreesWithPointInPolygonAtEveryNode) {
  auto stack = MakeStack(8.0f, 6.0f, 81);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> centre(-1.5, 11.0), radius(0.05, 2.5);
  std::uniform_int_distribution<int> corners(3, 9);
  for (int k = 0; k < 60; ++k) {
    const double cx = centre(random), cy = centre(random);
    std::vector<MaskPolygon::Point> points;
    const int count = corners(random);
    for (int j = 0; j < count; ++j) {
      const double angle = 6.283185307179586 * j / count;
      const double r = radius(random);
      points.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
    if (k % 5 == 0) std::swap(points[0], points[1]);  // some cross themselves
    stack->mask_polygons.push_back(Polygon(points, k % 3 == 0 ? 9 : 4));
  }
  for (const auto& [dark, isa] : {std::pair{true, Isa::kAvx512}, {false, Isa::kAvx512},
                                   {true, Isa::kAvx2}, {false, Isa::kBaseline}}) {
    SCOPED_TRACE(::testing::Message() << dark << " " << IsaName(isa));
    LimitIsa(isa);
    GridArray<std::uint8_t> raw;
    RasterizeMask(*stack, raw, 4, dark);
    LimitIsa(Isa::kAvx512);
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(stack->NodeCount()));
    for (std::int32_t m = 0; m < stack->grid.grid_m; ++m) {
      for (std::int32_t n = 0; n < stack->grid.grid_n; ++n) {
        const double px = static_cast<float>(n) * stack->grid.spacing;
        const double py = static_cast<float>(m) * stack->grid.spacing;
        bool inside = false;
        for (const MaskPolygon& p : stack->mask_polygons)
          inside = inside || (p.layer == 4 && PointInPolygon(p, px, py));
        ASSERT_EQ(raw[stack->grid.Index(n, m)], inside == dark ? 1 : 0) << n << "," << m;
      }
    }
  }
}

TEST(RasterizeMask, BoxesBeyondTheGridReachTheLastNodeAndHugeOnesAreSafe) {
  auto stack = MakeStack(4.0f, 4.0f, 41);
  stack->mask_polygons.push_back(Box(-5.0, -5.0, 1e12, 1e12, 1));
  stack->mask_polygons.push_back(Box(-1e300, 2.0, -1e299, 3.0, 2));  // wholly left of it
  GridArray<std::uint8_t> raw;
  RasterizeMask(*stack, raw, 1, true);
  EXPECT_EQ(raw, GridArray<std::uint8_t>(stack->NodeCount(), 1));
  RasterizeMask(*stack, raw, 2, true);
  EXPECT_EQ(raw, GridArray<std::uint8_t>(stack->NodeCount(), 0));
}

// -mask_id L takes every datatype of layer L, -mask_id L/D only datatype D.
TEST(RasterizeMask, ADatatypeSelectsItsPolygonsOnly) {
  auto stack = MakeStack(4.0f, 4.0f, 41);
  MaskPolygon left = Box(0.0, 0.0, 2.0, 4.8, 66);
  left.datatype = 20;
  MaskPolygon right = Box(2.4, 0.0, 4.8, 4.8, 66);
  right.datatype = 44;
  stack->mask_polygons = {left, right};
  GridArray<std::uint8_t> raw;
  const std::size_t in_left = stack->grid.Index(5, 10), in_right = stack->grid.Index(35, 10);
  struct Case {
    std::int32_t datatype;
    std::uint8_t left, right;
  };
  for (const Case c : {Case{-1, 1, 1}, Case{20, 1, 0}, Case{44, 0, 1}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.datatype);
    RasterizeMask(*stack, raw, 66, true, c.datatype);
    EXPECT_EQ(raw[in_left], c.left);
    EXPECT_EQ(raw[in_right], c.right);
  }
}

// A dark mask keeps resist exactly on the nodes inside the square, a clear mask exactly
// outside it; with a resolution of 0 the filter changes nothing.
TEST(PhotoStep, DarkAndClearSquareWithoutResolution) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark);
    auto stack = MakeStack(10.0f, 10.0f, 101);
    AddFlatLayer(*stack, "_SUB_", 0.5f);
    stack->mask_polygons.push_back(Box(3.05, 4.05, 7.05, 8.05, 5));
    stack->mask_polygons.push_back(Box(0.0, 0.0, 12.0, 12.0, 6));  // another layer
    PhotoStep(*stack, Photo(5, dark, 0.0f, 90.0f));
    ASSERT_EQ(stack->layers.size(), 2u);
    const Layer& pr = *stack->layers[1];
    EXPECT_TRUE(pr.is_resist);
    EXPECT_EQ(pr.material, "PR");
    EXPECT_FLOAT_EQ(pr.alpha, 0.6f);
    for (std::int32_t m = 0; m < stack->grid.grid_m; ++m) {
      for (std::int32_t n = 0; n < stack->grid.grid_n; ++n) {
        const bool inside = PointInPolygon(stack->mask_polygons[0], n * stack->grid.spacing,
                                           m * stack->grid.spacing);
        // At 0.12 um spacing a 89 degree wall reaches the full thickness in one node.
        ASSERT_NEAR(Thickness(*stack, 1, n, m), inside == dark ? 1.0f : 0.0f, 1e-5f)
            << n << "," << m;
        ASSERT_EQ(stack->cover[stack->grid.Index(n, m)].height, pr.top[stack->grid.Index(n, m)]);
      }
    }
  }
}

TEST(PhotoStep, MaskLayerWithoutPolygons) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark);
    auto stack = MakeStack(4.0f, 4.0f, 41);
    AddFlatLayer(*stack, "_SUB_", 0.5f);
    stack->mask_polygons.push_back(Box(1.0, 1.0, 2.0, 2.0, 3));
    PhotoStep(*stack, Photo(4, dark, 0.5f, 45.0f, 0.8f));
    for (std::int32_t i = 0; i < stack->NodeCount(); ++i)
      ASSERT_NEAR(Thickness(*stack, 1, i, 0), dark ? 0.0f : 0.8f, 1e-5f) << i;
  }
  auto stack = MakeStack(4.0f, 4.0f, 41);
  GridArray<float> distance;
  EdgeDistance(*stack, distance, GridArray<std::uint8_t>(stack->NodeCount(), 1));
  EXPECT_EQ(distance, std::vector<float>(stack->NodeCount(), 3.4028235e38f));
}

// Walls on a flat surface with a spacing of 0.01 um: the resist rises spacing x tan(taper)
// per node away from the outline, up to its thickness.
TEST(PhotoStep, TaperShapesTheSideWall) {
  auto run = [](float taper) {
    auto stack = MakeStack(2.0f, 0.5f, 241);
    AddFlatLayer(*stack, "_SUB_", 0.5f);
    stack->mask_polygons.push_back(Box(0.1, -1.0, 2.3, 2.0, 1));
    PhotoStep(*stack, Photo(1, true, 0.0f, taper));
    return stack;
  };
  const auto at89 = run(89.0f);
  const auto at90 = run(90.0f);
  EXPECT_EQ(at89->layers[1]->top, at90->layers[1]->top);

  const std::int32_t m = at89->grid.grid_m / 2;
  std::int32_t first = 0;  // first node with resist
  while (Thickness(*at89, 1, first, m) == 0.0f) ++first;
  const float s = at89->grid.spacing;
  EXPECT_NEAR(Thickness(*at89, 1, first, m), s * std::tan(89.0f * 3.1415927f / 180.0f), 1e-4f);
  EXPECT_NEAR(Thickness(*at89, 1, first + 1, m), 1.0f, 1e-5f);

  const auto at45 = run(45.0f);
  for (std::int32_t k = 0; k < 110; k += 7) {
    const float expected = std::min(1.0f, static_cast<float>(k + 1) * s);
    EXPECT_NEAR(Thickness(*at45, 1, first + k, m), expected, 1e-4f) << k;
  }

  for (const float flat : {0.0f, -10.0f}) {
    const auto none = run(flat);
    for (std::int32_t i = 0; i < none->NodeCount(); ++i)
      ASSERT_EQ(Thickness(*none, 1, i, 0), 0.0f) << flat << " at " << i;
  }
}

// Resolution 1.2 um (disc radius 0.6 um) at 0.05 um spacing.
TEST(PhotoStep, ResolutionRemovesNarrowFeaturesClosesNarrowGapsRoundsCorners) {
  auto stack = MakeStack(10.0f, 10.0f, 241);
  AddFlatLayer(*stack, "_SUB_", 0.5f);
  const float s = stack->grid.spacing;
  auto node = [&](double x, double y) {
    return static_cast<std::int32_t>(std::lround(y / s)) * stack->grid.grid_n +
           static_cast<std::int32_t>(std::lround(x / s));
  };
  stack->mask_polygons.push_back(Box(2.0, 2.0, 2.25, 2.25, 1));  // side < resolution / 4
  stack->mask_polygons.push_back(Box(5.0, 5.0, 10.0, 10.0, 1));  // a wide feature
  stack->mask_polygons.push_back(Box(1.0, 8.0, 11.0, 8.2, 2));   // a narrow gap line
  GridArray<std::uint8_t> raw, kept;
  RasterizeMask(*stack, raw, 1, true);
  MajorityFilter(*stack, kept, raw, 0.6f);
  EXPECT_EQ(raw[node(2.1, 2.1)], 1);
  EXPECT_EQ(kept[node(2.1, 2.1)], 0);
  EXPECT_EQ(kept[node(7.5, 7.5)], 1);
  EXPECT_EQ(kept[node(5.1, 7.5)], 1);  // along a straight edge the outline stays
  EXPECT_EQ(raw[node(5.05, 5.05)], 1);
  EXPECT_EQ(kept[node(5.05, 5.05)], 0);  // the corner is rounded off

  RasterizeMask(*stack, raw, 2, false);
  EXPECT_EQ(raw[node(3.0, 8.1)], 0);
  MajorityFilter(*stack, kept, raw, 0.6f);
  EXPECT_EQ(kept, GridArray<std::uint8_t>(stack->NodeCount(), 1));

  MajorityFilter(*stack, kept, raw, 0.0f);  // the disc of the node alone
  EXPECT_EQ(kept, raw);
}

TEST(MajorityFilter, ExactlyHalfIsNotKept) {
  // Radius one spacing: at the edge node (2, 0) the disc inside the grid holds the node
  // and its left, right and upper neighbours.
  auto stack = MakeStack(4.0f, 2.0f, 5);
  GridArray<std::uint8_t> raw(stack->NodeCount(), 0), kept;
  const std::int32_t n = stack->grid.grid_n;
  raw[1] = raw[2] = 1;
  MajorityFilter(*stack, kept, raw, stack->grid.spacing);
  EXPECT_EQ(kept[2], 0);
  raw[n + 2] = 1;
  MajorityFilter(*stack, kept, raw, stack->grid.spacing);
  EXPECT_EQ(kept[2], 1);
}

// The filter skips the bounds checks in the inner columns; it must count exactly as the
// plain sliding window over the disc and its edge does.
TEST(MajorityFilter, EqualsThePlainSlidingWindow) {
  auto stack = MakeStack(9.0f, 6.0f, 61);
  std::mt19937 random(5);
  std::bernoulli_distribution is_set(0.5);
  GridArray<std::uint8_t> raw(stack->NodeCount());
  for (auto& r : raw) r = is_set(random) ? 1 : 0;
  for (const float nodes : {0.0f, 1.5f, 4.3f, 7.0f}) {
    SCOPED_TRACE(nodes);
    const float radius = nodes * stack->grid.spacing;
    const auto disc = DiscOffsets(*stack, radius);
    const auto edge = EdgeOffsets(*stack, radius);
    GridArray<std::uint8_t> expected(raw.size());
    const std::int32_t gn = stack->grid.grid_n, gm = stack->grid.grid_m;
    for (std::int32_t m = 0; m < gm; ++m) {
      std::int32_t count = 0, set = 0;
      auto visit = [&](std::int32_t n, std::int32_t mm, std::int32_t sign) {
        if (n < 0 || n >= gn || mm < 0 || mm >= gm) return;
        count += sign;
        set += raw[mm * gn + n] ? sign : 0;
      };
      for (std::int32_t n = 0; n < gn; ++n) {
        if (n == 0) {
          for (const auto& o : disc) visit(o.dn, m + o.dm, 1);
        } else {
          for (const auto& o : edge) {
            visit(n + o.dn, m + o.dm, -1);
            visit(n - o.dn - 1, m + o.dm, 1);
          }
        }
        expected[m * gn + n] = static_cast<float>(set) > static_cast<float>(count) * 0.5f;
      }
    }
    for (Isa isa : {Isa::kAvx512, Isa::kAvx2, Isa::kBaseline}) {
      SCOPED_TRACE(IsaName(isa));
      LimitIsa(isa);
      GridArray<std::uint8_t> kept;
      MajorityFilter(*stack, kept, raw, radius);
      LimitIsa(Isa::kAvx512);
      EXPECT_EQ(kept, expected);
    }
  }
}

// The distance transform must give the very floats of a scan of the sorted table.
TEST(EdgeDistance, EqualsTheSortedTableScan) {
  auto stack = MakeStack(9.0f, 6.0f, 46);
  std::mt19937 random(11);
  for (const double free_share : {0.5, 0.05, 0.002}) {
    SCOPED_TRACE(free_share);
    std::bernoulli_distribution is_free(free_share);
    GridArray<std::uint8_t> kept(stack->NodeCount());
    for (auto& k : kept) k = is_free(random) ? 0 : 1;
    kept[stack->NodeCount() / 3] = 0;  // at least one free node
    const std::vector<float> expected = EdgeDistanceByTableScan(*stack, kept);
    for (Isa isa : {Isa::kAvx512, Isa::kAvx2, Isa::kBaseline}) {
      SCOPED_TRACE(IsaName(isa));
      LimitIsa(isa);
      GridArray<float> distance;
      EdgeDistance(*stack, distance, kept);
      LimitIsa(Isa::kAvx512);
      EXPECT_EQ(distance, expected);
    }
  }
  // A single free node in a corner: the farthest node sees it across the whole grid.
  GridArray<std::uint8_t> kept(stack->NodeCount(), 1);
  kept[0] = 0;
  GridArray<float> distance;
  EdgeDistance(*stack, distance, kept);
  EXPECT_EQ(distance, EdgeDistanceByTableScan(*stack, kept));
}

}  // namespace
}  // namespace vorlen
