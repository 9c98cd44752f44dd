// The regions of layers along a section: where they start and end, their outlines, and a
// released beam with the gap under it.

#include "section/layer_regions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "section/section.h"
#include "section/snapshot_fixture.h"

namespace vorlen {
namespace {

using testing::LayerOf;
using testing::NodeField;

// Substrate 0..0.5, an oxide anchor 0.5..1.5 under x < 4 (the rest released: its bottom
// and top meet), a polysilicon beam 1.5..2.0 over 2 <= x <= 16 resting on the anchor and
// hanging free beyond it. The grid's nodes stand at x = -2 + 0.2 n.
StructureSnapshot ReleasedBeam() {
  const Grid grid = testing::WindowGrid(20.0f, 4.0f, 121);
  StructureSnapshot snapshot;
  snapshot.grid = grid;
  snapshot.step_number = 7;
  snapshot.title = "release";
  auto flat = [](float z) { return [z](float, float) { return z; }; };
  auto anchor = [](float x, float) { return x < 3.9f ? 1.5f : 0.5f; };
  auto beam = [](float x, float) { return x > 1.9f && x < 16.1f ? 2.0f : 1.5f; };
  snapshot.layers.push_back(LayerOf(0, NodeField(grid, flat(0.0f)), NodeField(grid, flat(0.5f)),
                                    "SUB", 0.5f, 0.5f, 0.5f));
  snapshot.layers.push_back(LayerOf(1, NodeField(grid, flat(0.5f)), NodeField(grid, anchor), "OX",
                                    0.9f, 0.4f, 0.4f, 0.7f));
  snapshot.layers.push_back(
      LayerOf(3, NodeField(grid, flat(1.5f)), NodeField(grid, beam), "POLY", 0.3f, 0.3f, 0.8f));
  return snapshot;
}

// The distance along `line` at which it reaches layout x.
double DistanceAtX(const CutLine& line, double x) {
  return (x - line.x0) / (line.x1 - line.x0) * line.Length();
}

// Sample points fall between the nodes (the cut starts off a node column and may run at an
// angle), so the exact ends lie between samples: where the cut crosses the node column
// beyond which the layer is gone.
TEST(LayerRegions, StartAndEndWhereTheInterpolatedLayerVanishes) {
  const StructureSnapshot snapshot = ReleasedBeam();
  const Grid& grid = snapshot.grid;
  const CutLine lines[] = {{0.07, 2.0, 19.9, 2.0}, {0.05, 0.3, 19.9, 3.7}, {19.93, 3.1, 0.01, 1.2}};
  for (const CutLine& line : lines) {
    SCOPED_TRACE(line.x0);
    const Section section = SampleSection(snapshot, line);
    const bool reversed = line.x1 < line.x0;
    const auto anchor = LayerRegions(section, 1);
    ASSERT_EQ(anchor.size(), 1u);
    // The last node with oxide is column 29 (x = 3.8); it is gone from column 30 on.
    const double anchor_edge = DistanceAtX(line, grid.NodeX(30));
    EXPECT_NEAR(reversed ? anchor[0].start : anchor[0].end, anchor_edge,
                1e-6);  // NodeX is single precision
    EXPECT_EQ(reversed ? anchor[0].end : anchor[0].start, reversed ? section.length : 0.0);

    const auto beam = LayerRegions(section, 2);
    ASSERT_EQ(beam.size(), 1u);
    const double beam_from = DistanceAtX(line, grid.NodeX(19));  // last node without it
    const double beam_to = DistanceAtX(line, grid.NodeX(91));
    EXPECT_NEAR(beam[0].start, std::min(beam_from, beam_to), 1e-6);
    EXPECT_NEAR(beam[0].end, std::max(beam_from, beam_to), 1e-6);
    // The outline's first and last top points are those ends, on the beam's bottom.
    EXPECT_NEAR(beam[0].outline.front().distance, beam[0].start, 1e-12);
    EXPECT_NEAR(beam[0].outline.front().height, 1.5, 1e-6);
  }
}

TEST(LayerRegions, ReleasedBeamHasAGapUnderIt) {
  const StructureSnapshot snapshot = ReleasedBeam();
  const CutLine line{0.0, 2.0, 20.0, 2.0};
  const Section section = SampleSection(snapshot, line);
  const auto regions = AllLayerRegions(section);
  ASSERT_EQ(regions.size(), 3u);
  ASSERT_EQ(regions[0].size(), 1u);
  ASSERT_EQ(regions[2].size(), 1u);
  // Under the free part of the beam nothing fills 0.5..1.5.
  for (const double x : {6.0, 10.0, 15.5}) {
    SCOPED_TRACE(x);
    const SectionProbe probe = ProbeSection(section, DistanceAtX(line, x));
    EXPECT_NEAR(probe.top[0], 0.5, 1e-6);
    EXPECT_NEAR(probe.top[1] - probe.bottom[1], 0.0, 1e-9);
    EXPECT_NEAR(probe.bottom[2], 1.5, 1e-6);
    EXPECT_NEAR(probe.top[2], 2.0, 1e-6);
  }
  // The beam's outline: its bottom stays at 1.5 all along, so the gap below is open.
  for (const SectionPoint& p : regions[2][0].outline) {
    ASSERT_TRUE(std::fabs(p.height - 1.5) < 1e-6 || std::fabs(p.height - 2.0) < 1e-6 ||
                (p.height > 1.5 && p.height < 2.0))
        << p.distance << " " << p.height;
  }
  // The anchor holds the beam: its top touches the beam's bottom where both are present.
  const SectionProbe held = ProbeSection(section, DistanceAtX(line, 3.0));
  EXPECT_NEAR(held.top[1], held.bottom[2], 1e-6);
}

// A section built by hand (no height arrays): a layer crossing zero between samples is cut
// at the linear zero of its thickness, and the outline runs along the top, then back
// along the bottom.
TEST(LayerRegions, OutlineOfAHandBuiltSection) {
  Section section;
  section.length = 4.0;
  section.line = {0, 0, 4, 0};
  section.distance = {0, 1, 2, 3, 4};
  section.x = section.distance;
  section.y = {0, 0, 0, 0, 0};
  SectionLayer layer;
  layer.bottom = {1.0, 1.0, 1.0, 1.0, 1.0};
  layer.top = {1.0, 1.5, 2.0, 1.0, 1.3};
  section.layers.push_back(layer);
  const auto regions = LayerRegions(section, 0);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_DOUBLE_EQ(regions[0].start, 0.0);  // zero thickness at sample 0: the shared point
  EXPECT_DOUBLE_EQ(regions[0].end, 3.0);
  const std::vector<std::pair<double, double>> outline = {{0, 1}, {1, 1.5}, {2, 2.0},
                                                          {3, 1}, {2, 1},   {1, 1}};
  ASSERT_EQ(regions[0].outline.size(), outline.size());
  for (std::size_t i = 0; i < outline.size(); ++i) {
    EXPECT_DOUBLE_EQ(regions[0].outline[i].distance, outline[i].first) << i;
    EXPECT_DOUBLE_EQ(regions[0].outline[i].height, outline[i].second) << i;
  }
  // The second region reaches the section's end.
  EXPECT_DOUBLE_EQ(regions[1].start, 3.0);
  EXPECT_DOUBLE_EQ(regions[1].end, 4.0);
  // Thickness going below zero (a fault in hand-made data) is cut at the linear zero.
  section.layers[0].top = {0.5, 1.5, 1.5, 0.5, 0.5};
  const auto crossing = LayerRegions(section, 0);
  ASSERT_EQ(crossing.size(), 1u);
  EXPECT_DOUBLE_EQ(crossing[0].start, 0.5);
  EXPECT_DOUBLE_EQ(crossing[0].end, 2.5);
}

}  // namespace
}  // namespace vorlen
