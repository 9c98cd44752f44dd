// Clipping a cut line to the window.

#include "section/cut_line.h"

#include <gtest/gtest.h>

#include <cmath>

#include "section/snapshot_fixture.h"

namespace vorlen {
namespace {

TEST(ClipCutLine, KeepsOrClipsOrRejectsTheLine) {
  const Grid grid = testing::WindowGrid(20.0f, 10.0f, 121);
  const WindowBounds w = WindowOf(grid);
  // The expected ends below are written for a window of 0 to 20 by 0 to 10, so the test gives up
  // here if the grid has another.
  ASSERT_NEAR(w.x_min, 0.0, 1e-5);
  ASSERT_NEAR(w.x_max, 20.0, 1e-5);
  ASSERT_NEAR(w.y_min, 0.0, 1e-5);
  ASSERT_NEAR(w.y_max, 10.0, 1e-5);
  struct Case {
    const char* name;
    CutLine line;
    CutFit fit;
    CutLine expected;
    // Zero asks for the exact window edge, which the cases with far ends along an axis must reach.
    double tolerance = 1e-5;
  };
  // A clipped line keeps its direction. Touching the window at one corner counts as outside, while
  // lying along an edge counts as inside, and a point has no length wherever it is. The diagonal
  // from (-2, -1) to (22, 11) rises 1 for every 2 across, so it enters at (0, 0) and leaves at
  // (20, 10).
  const Case cases[] = {
      {"inside", {1, 2, 19, 8}, CutFit::kInside, {1, 2, 19, 8}},
      {"inside reversed", {19, 8, 1, 2}, CutFit::kInside, {19, 8, 1, 2}},
      {"start left of window", {-10, 5, 10, 5}, CutFit::kClipped, {0, 5, 10, 5}},
      {"through both sides", {-5, 5, 25, 5}, CutFit::kClipped, {0, 5, 20, 5}},
      {"diagonal through corners", {-2, -1, 22, 11}, CutFit::kClipped, {0, 0, 20, 10}},
      {"vertical through bottom", {4, -3, 4, 6}, CutFit::kClipped, {4, 0, 4, 6}},
      {"along the bottom edge", {2, 0, 8, 0}, CutFit::kInside, {2, 0, 8, 0}},
      {"wholly left", {-9, 1, -1, 9}, CutFit::kOutside, {}},
      {"below, parallel", {0, -1, 20, -1}, CutFit::kOutside, {}},
      {"passes a corner outside", {-5, 4, 4, -5}, CutFit::kOutside, {}},
      {"touches a corner only", {-1, 1, 1, -1}, CutFit::kOutside, {}},
      {"a point", {3, 3, 3, 3}, CutFit::kNoLength, {}},
      {"a point outside", {-3, 3, -3, 3}, CutFit::kNoLength, {}},
      // Ends far outside: the parameters along the line lose the window's scale, the
      // clipped ends must not.
      {"far ends along x", {-1e17, 5, 1e17, 5}, CutFit::kClipped, {0, 5, 20, 5}, 0.0},
      {"farther ends along x", {-1e20, 5, 1e20, 5}, CutFit::kClipped, {0, 5, 20, 5}, 0.0},
      {"far ends reversed", {1e20, 5, -1e20, 5}, CutFit::kClipped, {20, 5, 0, 5}, 0.0},
      {"far ends along y", {10, -1e300, 10, 1e300}, CutFit::kClipped, {10, 0, 10, 10}, 0.0},
      {"ends whose difference overflows", {-1.7e308, 5, 1.7e308, 5}, CutFit::kClipped,
       {0, 5, 20, 5}, 0.0},
      {"one far end", {10, 5, 1e300, 5}, CutFit::kClipped, {10, 5, 20, 5}, 0.0},
      // Slope 1/4 through (10, 5); the ends' own spacing there is 0.5.
      {"far diagonal", {-1.6e16, -4e15 + 2.5, 1.6e16, 4e15 + 2.5}, CutFit::kClipped,
       {0, 2.5, 20, 7.5}, 2.0},
      {"far line passing outside", {-1e20, -1, 1e20, -1}, CutFit::kOutside, {}},
      {"far line along the top edge", {-1e20, 10, 1e20, 10}, CutFit::kClipped,
       {0, 10, 20, 10}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CutLine& expected = c.expected;
    const ClippedCut clipped = ClipCutLine(grid, c.line);
    EXPECT_EQ(clipped.fit, c.fit);
    // The other fits have no line to compare; their expected ends are only left at the default.
    if (c.fit != CutFit::kInside && c.fit != CutFit::kClipped) continue;
    EXPECT_NEAR(clipped.line.x0, expected.x0, c.tolerance);
    EXPECT_NEAR(clipped.line.y0, expected.y0, c.tolerance);
    EXPECT_NEAR(clipped.line.x1, expected.x1, c.tolerance);
    EXPECT_NEAR(clipped.line.y1, expected.y1, c.tolerance);
  }
}

// The start must come back bit for bit, not recomputed from a position along the line, which could
// round 0.1 to a neighbouring value. Only the far end is cut: at x = 20 the line is at y of about
// 6.56, still below the top, so the right side is what it meets.
TEST(ClipCutLine, EndsInsideTheWindowStayExactlyAsGiven) {
  const Grid grid = testing::WindowGrid(20.0f, 10.0f, 121);
  const CutLine line{0.1, 0.3, 30.0, 9.7};
  const ClippedCut clipped = ClipCutLine(grid, line);
  ASSERT_EQ(clipped.fit, CutFit::kClipped);
  EXPECT_EQ(clipped.line.x0, 0.1);
  EXPECT_EQ(clipped.line.y0, 0.3);
  EXPECT_NEAR(clipped.line.x1, 20.0, 1e-5);
}

// What both windows say about a typed line.
TEST(CutFitMessage, SaysWhyALineIsNotCutAsTyped) {
  struct Case {
    CutFit fit;
    const char* message;
  };
  // The same line goes with every fit, since the message follows the fit it is given and does not
  // clip again. Only the message for kOutside names the ends, with 30 written without decimals and
  // 40.5 with one.
  const CutLine line{30, -4, 40.5, -4};
  const Case cases[] = {
      {CutFit::kInside, ""},
      {CutFit::kClipped, "The cut line was clipped to the window"},
      {CutFit::kNoLength, "The cut line has no length"},
      {CutFit::kOutside, "The cut line from (30, -4) um to (40.5, -4) um does not cross the window"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutFitMessage(line, c.fit), c.message);
}

}  // namespace
}  // namespace vorlen
