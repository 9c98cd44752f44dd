// Measurements on structures the engine makes whose answers are known in closed form: a
// flat film, a trench etched into it, a tapered resist line, a conformal film over a step
// and a released beam.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "measure/measure_fixture.h"
#include "measure/measurement_reader.h"
#include "measure/measurement_value.h"

namespace vorlen {
namespace {

using testing::MaskRect;
using testing::RunSteps;
using testing::RunText;
using testing::ScratchFolder;

// A 10 x 5 um window at the origin, 300 nodes across: spacing 12/299 um.
const std::string kHeader =
    "settings -version 4 -N 300\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n";

// A rectangle across the whole window in y, from x0 to x1 micrometres.
MaskRect Band(double x0, double x1) {
  return {1, static_cast<std::int32_t>(std::lround(x0 * 1000)), -2000,
          static_cast<std::int32_t>(std::lround(x1 * 1000)), 7000};
}

// The value of a one-line measurement file on step `step` (the last when 0).
std::optional<double> Measure(const RunSteps& run, const std::string& line, std::int32_t step = 0) {
  MessageLog log(std::make_shared<MemoryLogSink>());
  std::vector<Measurement> list;
  EXPECT_EQ(ReadMeasurementText(list, line, run.process, log), 0) << line;
  if (list.size() != 1) {
    ADD_FAILURE() << "not read: " << line;
    return std::nullopt;
  }
  return MeasureSnapshot(list[0], step == 0 ? run.Last() : run.Step(step));
}

double Value(const RunSteps& run, const std::string& line, std::int32_t step = 0) {
  const std::optional<double> value = Measure(run, line, step);
  EXPECT_TRUE(value.has_value()) << line;
  return value.value_or(NAN);
}

double Spacing(const RunSteps& run) { return run.Last().grid.spacing; }

// The top of the substrate at a point: the base of everything deposited on it.
double SubstrateTop(const RunSteps& run, double x, double y) {
  return Value(run, fmt::format("height -name s -layer SUBSTRATE -at {},{}", x, y));
}

TEST(ClosedForm, FlatFilmIsExactAtNodesAndBetweenThem) {
  ScratchFolder folder;
  const RunSteps run = RunText(folder.path,
                               kHeader + "deposition -name film -type oxide -thickness 250 -sc 1.0 "
                                         "-color 200 200 200 100\n",
                               {});
  ASSERT_EQ(run.snapshots.size(), 2u);
  const double spacing = Spacing(run);
  struct Point {
    double x, y;
  };
  // Window corners, the middle, and points a fraction of a spacing off the nodes.
  const Point points[] = {{0, 0},        {10, 5},       {5, 2.5},   {3.01234, 1.98765},
                          {0.5 * spacing, 0.37 * spacing}, {9.99, 0.013}};
  for (const Point& p : points) {
    SCOPED_TRACE(fmt::format("at {},{}", p.x, p.y));
    EXPECT_NEAR(Value(run, fmt::format("thickness -name t -layer film -at {},{}", p.x, p.y)), 0.25,
                1e-5);
    EXPECT_NEAR(Value(run, fmt::format("thickness -name t -layer type:oxide -at {},{}", p.x, p.y)),
                0.25, 1e-5);
    EXPECT_NEAR(Value(run, fmt::format("height -name h -at {},{}", p.x, p.y)) -
                    SubstrateTop(run, p.x, p.y),
                0.25, 1e-5);
  }
  // Before the deposition the film is absent: thickness 0, no height of it.
  EXPECT_EQ(Value(run, "thickness -name t -layer film -at 5,2.5", 1), 0.0);
  EXPECT_FALSE(Measure(run, "height -name h -layer film -at 5,2.5", 1).has_value());
  // A flat surface has no step.
  EXPECT_NEAR(Value(run, "step -name s -from 1,1 -to 9,4"), 0.0, 1e-6);
}

TEST(ClosedForm, TrenchStepIsItsDepth) {
  ScratchFolder folder;
  const RunSteps run = RunText(folder.path,
                               kHeader +
                                   "deposition -name film -type oxide -thickness 1000 -sc 1.0 "
                                   "-color 200 200 200 100\n"
                                   "photo -name open -mask_id 1 -type 0 -res 0.05 -taper 90 "
                                   "-thickness 1500\n"
                                   "etch -name trench -targets oxide -depth 400 -iso 0\n"
                                   "strip -name clean\n",
                               {Band(4, 6)});
  ASSERT_EQ(run.snapshots.size(), 5u);
  EXPECT_NEAR(Value(run, "step -name depth -from 2,2.5 -to 5,2.5"), -0.4, 1e-4);
  EXPECT_NEAR(Value(run, "step -name depth -from 5.2,1 -to 8,4"), 0.4, 1e-4);
  EXPECT_NEAR(Value(run, "thickness -name floor -layer film -at 5,2.5"), 0.6, 1e-4);
  EXPECT_NEAR(Value(run, "thickness -name field -layer film -at 2,2.5"), 1.0, 1e-4);
  // The trench is 2 um wide at any height inside it, within a node spacing.
  const double top = SubstrateTop(run, 2, 2.5) + 1.0;
  EXPECT_NEAR(Value(run, fmt::format("width -name opening -layer film -line 1,2.5,9,2.5 -z {}",
                                     top - 0.2)),
              6.0, Spacing(run));
}

TEST(ClosedForm, TaperedResistLineWidthAtHalfHeight) {
  ScratchFolder folder;
  const RunSteps run = RunText(folder.path,
                               kHeader + "photo -name line -mask_id 1 -type 1 -res 0.05 -taper 89 "
                                         "-thickness 1000\n",
                               {Band(4, 6)});
  ASSERT_EQ(run.snapshots.size(), 2u);
  const double half = SubstrateTop(run, 5, 2.5) + 0.5;
  for (const char* line : {"1,2.5,9,2.5", "9,1,1,1", "0,4.5,10,4.5"}) {
    SCOPED_TRACE(line);
    EXPECT_NEAR(Value(run, fmt::format("width -name w -layer PR -line {} -z {}", line, half)), 2.0,
                2 * Spacing(run));
  }
  // Above the resist there is nothing to span.
  EXPECT_EQ(Value(run, fmt::format("width -name w -layer PR -line 1,2.5,9,2.5 -z {}", half + 1)),
            0.0);
}

TEST(ClosedForm, ConformalFilmOnASidewallIsStepCoverageTimesThickness) {
  ScratchFolder folder;
  const RunSteps run = RunText(folder.path,
                               kHeader +
                                   "deposition -name mesa -type oxide -thickness 1000 -sc 1.0 "
                                   "-color 200 200 200 100\n"
                                   "photo -name keep -mask_id 1 -type 1 -res 0.05 -taper 90 "
                                   "-thickness 1500\n"
                                   "etch -name cut -targets oxide -depth 1200 -iso 0\n"
                                   "strip -name clean\n"
                                   "deposition -name liner -type nitride -thickness 200 -sc 0.5 "
                                   "-color 90 160 90 100\n",
                               {Band(-2, 5)});
  ASSERT_EQ(run.snapshots.size(), 6u);
  const double base = SubstrateTop(run, 8, 2.5);
  EXPECT_NEAR(Value(run, "thickness -name floor -layer liner -at 8,2.5"), 0.2, 1e-4);
  EXPECT_NEAR(Value(run, "thickness -name roof -layer liner -at 2,2.5"), 0.2, 1e-4);
  EXPECT_NEAR(Value(run, "step -name mesa -from 8,2.5 -to 2,2.5"), 1.0, 1e-4);
  // Across the one sidewall at x = 5, between the floor's film and the mesa's top.
  for (const double z : {0.4, 0.6, 0.8}) {
    SCOPED_TRACE(z);
    EXPECT_NEAR(Value(run, fmt::format("width -name wall -layer liner -line 3,2.5,7,2.5 -z {}",
                                       base + z)),
                0.5 * 0.2, Spacing(run));
  }
}

TEST(ClosedForm, ReleasedBeamGapIsTheSacrificialThickness) {
  ScratchFolder folder;
  const RunSteps run = RunText(folder.path,
                               kHeader +
                                   "deposition -name sac -type sacrificial -thickness 500 -sc 1.0 "
                                   "-color 230 230 250 100\n"
                                   "photo -name keep -mask_id 1 -type 1 -res 0.05 -taper 90 "
                                   "-thickness 1500\n"
                                   "etch -name cut -targets sacrificial -depth 800 -iso 0\n"
                                   "strip -name clean\n"
                                   "deposition -name beam -type poly -thickness 300 -sc 1.0 "
                                   "-color 200 60 60 100\n"
                                   "release -name free -targets sacrificial\n",
                               {Band(2, 8)});
  ASSERT_EQ(run.snapshots.size(), 7u);
  EXPECT_NEAR(Value(run, "gap -name clearance -lower SUBSTRATE -upper beam -line 3,2.5,7,2.5"), 0.5,
              1e-4);
  EXPECT_NEAR(Value(run, "gap -name clearance -lower SUBSTRATE -upper beam -line 3,0,7,5"), 0.5,
              1e-4);
  // Across the anchors the beam rests on the substrate.
  EXPECT_NEAR(Value(run, "gap -name clearance -lower SUBSTRATE -upper beam -line 0.5,2.5,9.5,2.5"),
              0.0, 1e-4);
  // Before the release the sacrificial layer fills the gap: beam over it, no space.
  EXPECT_NEAR(Value(run, "gap -name c -lower sac -upper beam -line 3,2.5,7,2.5", 6), 0.0, 1e-4);
  // After it the sacrificial layer is gone everywhere: no gap to measure, thickness 0.
  EXPECT_FALSE(Measure(run, "gap -name c -lower sac -upper beam -line 3,2.5,7,2.5").has_value());
  EXPECT_FALSE(Measure(run, "height -name h -layer type:sacrificial -at 5,2.5").has_value());
  EXPECT_EQ(Value(run, "thickness -name t -layer sac -at 5,2.5"), 0.0);
  EXPECT_NEAR(Value(run, "height -name h -at 5,2.5") - SubstrateTop(run, 5, 2.5), 0.8, 1e-4);
}

}  // namespace
}  // namespace vorlen
