// The probe of one point: the layers present there, highest first, and its text.

#include "measure/probe.h"

#include <gtest/gtest.h>

#include <string>

#include "measure/measure_fixture.h"
#include "measure/measurement_value.h"

namespace vorlen {
namespace {

TEST(Probe, ListsThePresentLayersAtAPointHighestFirst) {
  testing::ScratchFolder folder;
  // A 0.25 um film with a 2 um resist line over x 4..6 on it.
  const testing::RunSteps run = testing::RunText(
      folder.path,
      "settings -version 4 -N 200\n"
      "location -x 0 -y 0 -dx 10 -dy 5\n"
      "gds -cell TOP\n"
      "deposition -name film -type oxide -thickness 250 -sc 1.0 -color 200 200 200 100\n"
      "photo -name line -mask_id 1 -type 1 -res 0.05 -taper 90 -thickness 1000\n",
      {{1, 4000, -2000, 6000, 7000}});
  const StructureProbe on_line = ProbeSnapshot(run.Last(), 5.013, 2.5);
  ASSERT_EQ(on_line.layers.size(), 3u);
  EXPECT_EQ(on_line.layers[0].legend_name, "PR");
  EXPECT_EQ(on_line.layers[1].legend_name, "film");
  EXPECT_EQ(on_line.layers[2].legend_name, "SUBSTRATE");
  EXPECT_NEAR(on_line.layers[0].thickness, 1.0, 1e-5);
  EXPECT_NEAR(on_line.layers[1].thickness, 0.25, 1e-5);
  EXPECT_DOUBLE_EQ(on_line.layers[1].top, on_line.layers[0].bottom);
  const double base = on_line.layers[2].top;
  EXPECT_EQ(ProbeText(on_line),
            "Step 3 (line photo) at x = 5.013 um, y = 2.5 um\n"
            "layer\tbottom_um\ttop_um\tthickness_um\n"
            "PR\t" + FormatMeasureValue(base + 0.25) + "\t" + FormatMeasureValue(base + 1.25) + "\t1\n" +
            "film\t" + FormatMeasureValue(base) + "\t" + FormatMeasureValue(base + 0.25) + "\t0.25\n" +
            "SUBSTRATE\t0\t" + FormatMeasureValue(base) + "\t" + FormatMeasureValue(base) + "\n");

  // Beside the line the resist is absent and not listed.
  EXPECT_EQ(ProbeSnapshot(run.Last(), 2, 2.5).layers.size(), 2u);
  StructureSnapshot empty = run.Last();
  empty.layers.clear();
  EXPECT_EQ(ProbeText(ProbeSnapshot(empty, 1, 1)),
            "Step 3 (line photo) at x = 1 um, y = 1 um\n(no layer here)\n");
}

}  // namespace
}  // namespace vorlen
