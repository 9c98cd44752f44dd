// Sampling a snapshot along a cut: sample positions, bilinear heights, and the thickness
// of films that the engine deposited.

#include "section/section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/surface_fixture.h"
#include "engine/surface_steps.h"
#include "section/layer_regions.h"
#include "section/snapshot_fixture.h"

namespace vorlen {
namespace {

using testing::LayerOf;
using testing::NodeField;
using testing::SnapshotOf;

ProcessStep Deposition(float thickness, float step_coverage) {
  ProcessStep step;
  step.kind = StepType::Deposition;
  step.material = "OX";
  step.legend_name = "Oxide";
  step.thickness = thickness;
  step.step_coverage = step_coverage;
  return step;
}

TEST(SampleSection, EqualStepsNoLongerThanTheSpacingWithBothEnds) {
  const Grid grid = testing::WindowGrid(20.0f, 10.0f, 121);  // spacing 0.2
  StructureSnapshot snapshot;
  snapshot.grid = grid;
  const CutLine lines[] = {
      {0.0, 5.0, 20.0, 5.0},    // exactly 100 spacings
      {0.05, 0.3, 19.9, 9.7},   // diagonal
      {3.0, 9.0, 3.0, 1.0},     // downwards
      {7.0, 7.0, 7.0001, 7.0},  // shorter than one spacing
  };
  for (const CutLine& line : lines) {
    SCOPED_TRACE(line.x0);
    const Section section = SampleSection(snapshot, line);
    const std::size_t count = section.SampleCount();
    ASSERT_GE(count, 2u);
    EXPECT_EQ(section.x.front(), line.x0);
    EXPECT_EQ(section.y.front(), line.y0);
    EXPECT_EQ(section.x.back(), line.x1);
    EXPECT_EQ(section.y.back(), line.y1);
    EXPECT_DOUBLE_EQ(section.distance.back(), line.Length());
    const double step = section.distance[1] - section.distance[0];
    EXPECT_LE(step, grid.spacing * (1 + 1e-9));
    // One sample fewer would need a step longer than the spacing.
    EXPECT_GT(line.Length() / static_cast<double>(count - 2), grid.spacing * (1 - 1e-9));
    for (std::size_t k = 1; k < count; ++k) {
      ASSERT_NEAR(section.distance[k] - section.distance[k - 1], step, 1e-9);
      ASSERT_NEAR(std::hypot(section.x[k] - line.x0, section.y[k] - line.y0), section.distance[k],
                  1e-9);
    }
  }
}

// A bilinear function a + bx + cy + dxy is reproduced exactly by bilinear interpolation of
// its node values, anywhere in the grid; at a node the value is the node's own.
TEST(SampleSection, BilinearInterpolationOfTheFourNodesAround) {
  const Grid grid = testing::WindowGrid(8.0f, 6.0f, 41);
  auto exact = [](double x, double y) { return 0.7 + 0.11 * x - 0.05 * y + 0.013 * x * y; };
  StructureSnapshot snapshot;
  snapshot.grid = grid;
  snapshot.layers.push_back(
      LayerOf(0, NodeField(grid, [](float, float) { return 0.0f; }),
              NodeField(grid, [&](float x, float y) { return static_cast<float>(exact(x, y)); }),
              "A", 1, 0, 0));
  std::mt19937 random(7);
  std::uniform_real_distribution<double> ux(0.0, 8.0);
  std::uniform_real_distribution<double> uy(0.0, 6.0);
  for (int i = 0; i < 20; ++i) {
    const CutLine line{ux(random), uy(random), ux(random), uy(random)};
    const Section section = SampleSection(snapshot, line);
    for (std::size_t k = 0; k < section.SampleCount(); ++k) {
      // The node values are floats: allow their rounding.
      ASSERT_NEAR(section.layers[0].top[k], exact(section.x[k], section.y[k]), 2e-6);
    }
  }
  // A rough field: node values at nodes, the mean of four at a cell's centre.
  std::vector<float> rough(static_cast<std::size_t>(grid.NodeCount()));
  for (float& v : rough) v = std::uniform_real_distribution<float>(0.0f, 3.0f)(random);
  const std::int32_t n = 17;
  const std::int32_t m = 9;
  EXPECT_NEAR(InterpolateHeight(grid, rough, grid.NodeX(n), grid.NodeY(m)), rough[grid.Index(n, m)],
              1e-5);
  const double mean = (static_cast<double>(rough[grid.Index(n, m)]) + rough[grid.Index(n + 1, m)] +
                       rough[grid.Index(n, m + 1)] + rough[grid.Index(n + 1, m + 1)]) /
                      4.0;
  EXPECT_NEAR(InterpolateHeight(grid, rough, grid.NodeX(n) + 0.5 * grid.spacing,
                                grid.NodeY(m) + 0.5 * grid.spacing),
              mean, 1e-6);
}

TEST(SampleSection, FlatDepositionHasItsThicknessAlongAnyCut) {
  auto stack = testing::MakeStack(20.0f, 10.0f, 121);
  testing::AddFlatLayer(*stack, "_SUB_", 0.5f);
  DepositionStep(*stack, Deposition(0.3f, 0.6f));
  const StructureSnapshot snapshot = SnapshotOf(*stack);
  ASSERT_EQ(snapshot.layers.size(), 2u);
  const CutLine lines[] = {
      {0.0, 5.0, 20.0, 5.0}, {4.0, 0.0, 4.0, 10.0}, {0.3, 0.1, 19.7, 9.9}, {18.0, 9.0, 1.0, 2.0}};
  for (const CutLine& line : lines) {
    SCOPED_TRACE(line.x0);
    const Section section = SampleSection(snapshot, line);
    const SectionLayer& film = section.layers[1];
    EXPECT_EQ(film.legend_name, "Oxide");
    for (std::size_t k = 0; k < section.SampleCount(); ++k) {
      ASSERT_NEAR(film.top[k] - film.bottom[k], 0.3, 1e-5);
      ASSERT_NEAR(film.bottom[k], 0.5, 1e-6);
    }
    const auto regions = LayerRegions(section, 1);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].start, 0.0);
    EXPECT_EQ(regions[0].end, section.length);
  }
}

// The first distance at which a layer's top falls below z, linear between samples.
double FirstDropBelow(const Section& section, const SectionLayer& layer, double z) {
  for (std::size_t k = 1; k < section.SampleCount(); ++k) {
    const double a = layer.top[k - 1];
    const double b = layer.top[k];
    if (a >= z && b < z) {
      return section.distance[k - 1] +
             (section.distance[k] - section.distance[k - 1]) * (a - z) / (a - b);
    }
  }
  return NAN;
}

// A wall 2 um high coated with 0.2 um: on the wall the film is step_coverage x 0.2 thick,
// on both flat sides 0.2; the cut at an angle sees the wall's film longer by 1/cos.
TEST(SampleSection, ConformalFilmOnAWallIsStepCoverageTimesThickness) {
  for (const float coverage : {0.25f, 0.5f, 1.0f}) {
    SCOPED_TRACE(coverage);
    auto stack = testing::MakeStack(4.0f, 0.4f, 241);  // spacing 0.02 um
    testing::AddFlatLayer(*stack, "_SUB_", 0.5f);
    const std::size_t block =
        testing::AddLayer(*stack, "SI", [](float x, float) { return x < 2.4f ? 2.5f : 0.0f; });
    DepositionStep(*stack, Deposition(0.2f, coverage));
    const StructureSnapshot snapshot = SnapshotOf(*stack);
    for (const double angle : {0.0, 0.1}) {
      SCOPED_TRACE(angle);
      const CutLine line{0.5, 0.2 - 0.3 * std::tan(angle), 3.5, 0.2 + 2.7 * std::tan(angle)};
      const Section section = SampleSection(snapshot, line);
      const double wall = FirstDropBelow(section, section.layers[block], 1.5);
      const double coated = FirstDropBelow(section, section.layers[2], 1.5);
      EXPECT_NEAR((coated - wall) * std::cos(angle), coverage * 0.2, 1.5 * stack->grid.spacing);
      const SectionProbe on_block = ProbeSection(section, 0.4);
      const SectionProbe beside = ProbeSection(section, section.length - 0.4);
      EXPECT_NEAR(on_block.top[2] - on_block.bottom[2], 0.2, 1e-5);
      EXPECT_NEAR(beside.top[2] - beside.bottom[2], 0.2, 1e-5);
    }
  }
}

// A cone and a film over it, symmetric about the diagonal x = y: a cut along x at y = c
// and the one along y at x = c see the same heights.
TEST(SampleSection, CutAlongXMatchesTheSameCutAlongYOfASymmetricStructure) {
  const Grid grid = testing::WindowGrid(10.0f, 10.0f, 101);
  ASSERT_EQ(grid.grid_m, grid.grid_n);
  auto cone = [](float x, float y) {
    return 0.5f + std::max(0.0f, 2.0f - 0.6f * std::hypot(x - 5.0f, y - 5.0f));
  };
  StructureSnapshot snapshot;
  snapshot.grid = grid;
  snapshot.layers.push_back(LayerOf(0, NodeField(grid, [](float, float) { return 0.0f; }),
                                    NodeField(grid, cone), "SUB", 0.5f, 0.5f, 0.5f));
  snapshot.layers.push_back(LayerOf(
      1, NodeField(grid, cone),
      NodeField(grid,
                [&](float x, float y) { return cone(x, y) + (cone(x, y) > 1.0f ? 0.2f : 0.0f); }),
      "CAP", 0.9f, 0.1f, 0.1f));
  for (const double c : {5.0, 5.37, 6.1}) {
    SCOPED_TRACE(c);
    const Section along_x = SampleSection(snapshot, {0.5, c, 9.5, c});
    const Section along_y = SampleSection(snapshot, {c, 0.5, c, 9.5});
    ASSERT_EQ(along_x.SampleCount(), along_y.SampleCount());
    for (std::size_t i = 0; i < 2; ++i) {
      for (std::size_t k = 0; k < along_x.SampleCount(); ++k) {
        ASSERT_NEAR(along_x.layers[i].top[k], along_y.layers[i].top[k], 1e-6) << i << " " << k;
        ASSERT_NEAR(along_x.layers[i].bottom[k], along_y.layers[i].bottom[k], 1e-6);
      }
      const auto rx = LayerRegions(along_x, i);
      const auto ry = LayerRegions(along_y, i);
      ASSERT_EQ(rx.size(), ry.size());
      for (std::size_t r = 0; r < rx.size(); ++r) {
        EXPECT_NEAR(rx[r].start, ry[r].start, 1e-9);
        EXPECT_NEAR(rx[r].end, ry[r].end, 1e-9);
      }
    }
    EXPECT_EQ(LayerRegions(along_x, 1).size(), 1u);  // the cap on the cone's upper part
  }
}

}  // namespace
}  // namespace vorlen
