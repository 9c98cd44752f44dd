// Rows, limits, log lines and the CSV / JSON tables of a run's measurements; a re-run that
// measures only what it must; the same table on one thread and on all.

#include "measure/measurement_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "measure/measure_fixture.h"
#include "measure/measurement_reader.h"
#include "measure/measurement_recorder.h"

namespace vorlen {
namespace {

using testing::RunSteps;

// A 10 x 5 window: 0.25 um of oxide, then a trench 0.4 um deep across x = 4..6.
const std::string kTrench =
    "settings -version 4 -N 250\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "deposition -name film -type oxide -thickness 1000 -sc 1.0 -color 200 200 200 100\n"
    "photo -name open -mask_id 1 -type 0 -res 0.05 -taper 90 -thickness 1500\n"
    "etch -name trench -targets oxide -depth 400 -iso 0\n"
    "strip -name clean\n";

// The rectangle is in nanometres: x 4 to 6 um, and y -2 to 7 um, beyond the window's 0 to 5 on
// both sides, so the trench runs through the window without ends. The steps are substrate, film,
// photo, etch and strip, numbered 1 to 5.
RunSteps Trench(const std::filesystem::path& folder) {
  return testing::RunText(folder, kTrench, {{1, 4000, -2000, 6000, 7000}});
}

// The text is read against the run's own process, so its layers and step numbers must exist there.
// A fault fails the check and gives back an empty list.
std::vector<Measurement> Read(const RunSteps& run, const std::string& text) {
  MessageLog log(std::make_shared<MemoryLogSink>());
  std::vector<Measurement> list;
  EXPECT_EQ(ReadMeasurementText(list, text, run.process, log), 0);
  return list;
}

TEST(MeasureValueFormat, SixSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.1000000238 is what a float 0.1 becomes as a double, and it must print as 0.1. Negative zero
  // loses its sign, and large or tiny values change to exponent form.
  const Case cases[] = {{0.25, "0.25"},         {0.1000000238, "0.1"},  {-0.4, "-0.4"},
                        {1234.56789, "1234.57"}, {1e-5, "1e-05"},       {-0.0, "0"},
                        {0.0, "0"},             {3.14159265, "3.14159"}, {1234567.0, "1.23457e+06"}};
  for (const Case& c : cases) EXPECT_EQ(FormatMeasureValue(c.value), c.text) << c.value;
}

TEST(MeasurementTable, LimitsJudgeAndLogTheirBreaks) {
  testing::ScratchFolder folder;
  const RunSteps run = Trench(folder.path);
  const std::vector<Measurement> list = Read(
      run,
      "thickness -name floor -layer film -at 5,2.5 -min 0.7\n"
      "thickness -name field -layer film -at 2,2.5 -min 0.9 -max 1.1\n"
      "step -name depth -from 2,2.5 -to 5,2.5 -max -0.5\n"
      "height -name resist -layer PR -at 2,2.5 -min 0 -max 10\n"
      "width -name opening -layer film -line 1,2.5,9,2.5 -z 1.2 -steps 2\n");
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  // The step count tells MeasureStep which snapshot is the last one, the default for measurements
  // without -steps.
  const std::int32_t steps = static_cast<std::int32_t>(run.process.steps.size());
  for (const StructureSnapshot& snapshot : run.snapshots) {
    for (const MeasurementRow& row : MeasureStep(list, snapshot, steps)) LogMeasurementRow(row, log);
  }
  // The lines follow the steps, so opening, last in the list but taken at step 2, comes first; its
  // 8 um is the whole line from x = 1 to 9 through the uncut film. The floor is 1 - 0.4 = 0.6 um.
  // A step is the height at -to minus that at -from, so depth is -0.4, which is above -0.5. The
  // resist is gone after the strip, and a missing value gives no error despite its limits.
  const std::vector<std::string> expected = {
      "Measured opening after step 2: 8 um",
      "Measured floor after step 5: 0.6 um",
      "ERROR: floor after step 5 is 0.6 um, below the minimum of 0.7 um",
      "Measured field after step 5: 1 um",
      "Measured depth after step 5: -0.4 um",
      "ERROR: depth after step 5 is -0.4 um, above the maximum of -0.5 um",
      "Measured resist after step 5: none",
  };
  EXPECT_EQ(sink->Lines(), expected);

  // Measured alone, the last step gives four rows of the five measurements, since opening wants
  // step 2 only.
  const std::vector<MeasurementRow> rows = MeasureStep(list, run.Last(), steps);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].result, MeasureResult::kLow);
  EXPECT_EQ(rows[1].result, MeasureResult::kOk);
  EXPECT_EQ(rows[2].result, MeasureResult::kHigh);
  EXPECT_EQ(rows[3].result, MeasureResult::kNone);
  EXPECT_TRUE(rows[0].Broken());
  EXPECT_FALSE(rows[3].Broken());

  // A missing value or limit is an empty field, so the number of columns stays the same.
  EXPECT_EQ(MeasurementsCsv(rows),
            "step,title,name,kind,value_um,min_um,max_um,result\n"
            "5,clean photoresist strip,floor,thickness,0.6,0.7,,low\n"
            "5,clean photoresist strip,field,thickness,1,0.9,1.1,ok\n"
            "5,clean photoresist strip,depth,step,-0.4,,-0.5,high\n"
            "5,clean photoresist strip,resist,height,,0,10,none\n");
  // The span covers the first row only. JSON writes null where the CSV leaves a field empty.
  EXPECT_EQ(MeasurementsJson({rows.data(), 1}),
            "[\n  {\"step\": 5, \"title\": \"clean photoresist strip\", \"name\": \"floor\", "
            "\"kind\": \"thickness\", \"value_um\": 0.6, \"min_um\": 0.7, \"max_um\": null, "
            "\"result\": \"low\"}\n]\n");
  EXPECT_EQ(MeasurementsJson({}), "[]\n");
}

TEST(MeasurementTable, CsvQuotesTitlesAndNamesThatNeedIt) {
  MeasurementRow row;
  row.step = 3;
  row.title = "a, \"b\" deposition";
  row.name = "n";
  row.value = 1.5;
  row.result = MeasureResult::kOk;
  // The comma and the quotes put the title in quotes, with each inner quote doubled, while the
  // plain name n stays bare. JSON escapes the same quotes with a backslash instead.
  EXPECT_EQ(MeasurementsCsv({&row, 1}),
            "step,title,name,kind,value_um,min_um,max_um,result\n"
            "3,\"a, \"\"b\"\" deposition\",n,thickness,1.5,,,ok\n");
  EXPECT_NE(MeasurementsJson({&row, 1}).find("\"title\": \"a, \\\"b\\\" deposition\""),
            std::string::npos);
}

TEST(MeasurementRecorder, ReRunMeasuresTheStepsItRanAgainAndTheChangedMeasurements) {
  testing::ScratchFolder folder;
  const RunSteps run = Trench(folder.path);
  const std::int32_t steps = static_cast<std::int32_t>(run.process.steps.size());
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  MeasurementRecorder recorder(Read(run,
                                    "thickness -name film -layer film -at 5,2.5 -steps all\n"
                                    "step -name depth -from 2,2.5 -to 5,2.5\n"
                                    "height -name gone -at 1,1\n"),
                               steps, log);
  for (const StructureSnapshot& snapshot : run.snapshots) recorder.StepDone(snapshot);
  // Film gives five rows, one for each step, including step 1 where it does not exist yet. With
  // depth and gone at step 5 that makes seven, and without limits each row logs one line.
  EXPECT_EQ(sink->Lines().size(), 7u);
  EXPECT_EQ(recorder.Rows().size(), 7u);

  // The edit: depth gets a limit (its text changed), gone goes, a new one measures step 2.
  // The re-run runs steps 4 and 5 again.
  recorder.Replace(Read(run,
                        "thickness -name film -layer film -at 5,2.5 -steps all\n"
                        "thickness -name new -layer film -at 5,2.5 -steps 2,5\n"
                        "step -name depth -from 2,2.5 -to 5,2.5 -min -0.3\n"),
                   steps);
  sink->Clear();
  // Rows of steps 4 and 5 are dropped, while those of steps 1 to 3 stay and need no new measuring.
  recorder.ForgetFrom(4);
  for (std::int32_t k = 1; k < 4; ++k) {
    // Only step 2 is wanted among the kept steps: new asks for it, depth waits for the last step,
    // and film is unchanged, so its rows still hold.
    EXPECT_EQ(recorder.ChangedWants(k), k == 2) << k;
    if (recorder.ChangedWants(k)) recorder.MeasureChanged(run.Step(k));
  }
  // A step that ran again is measured in full, unchanged measurements included.
  recorder.StepDone(run.Step(4));
  recorder.StepDone(run.Step(5));
  const std::vector<std::string> expected = {
      "Measured new after step 2: 1 um",
      "Measured film after step 4: 0.6 um",
      "Measured film after step 5: 0.6 um",
      "Measured new after step 5: 0.6 um",
      "Measured depth after step 5: -0.4 um",
      "ERROR: depth after step 5 is -0.4 um, below the minimum of -0.3 um",
  };
  EXPECT_EQ(sink->Lines(), expected);
  EXPECT_TRUE(recorder.Broken());
  const std::vector<MeasurementRow> rows = recorder.Rows();
  std::vector<std::string> keys;
  for (const MeasurementRow& row : rows) keys.push_back(std::to_string(row.step) + " " + row.name);
  // Rows are ordered by step and then by place in the new list, not by when they were measured:
  // new at step 2 follows film, and depth comes last. The row of gone has left with its
  // measurement.
  const std::vector<std::string> expected_keys = {"1 film", "2 film", "2 new", "3 film",
                                                  "4 film", "5 film", "5 new", "5 depth"};
  EXPECT_EQ(keys, expected_keys);

  // A re-run that is stopped after step 4 leaves no stale row of step 5.
  recorder.ForgetFrom(4);
  recorder.StepDone(run.Step(4));
  // Steps 1 to 3 hold four rows and step 4 adds one. The broken limit was in depth's row of step
  // 5, so Broken turns false along with its removal.
  EXPECT_EQ(recorder.Rows().size(), 5u);
  EXPECT_FALSE(recorder.Broken());
}

TEST(MeasurementTable, SameCsvOnOneThreadAndOnAll) {
  const std::string measurements =
      "thickness -name floor -layer film -at 5.013,2.5 -steps all\n"
      "step -name depth -from 2,2.5 -to 5,2.5\n"
      "width -name opening -layer film -line 0.3,0.2,9.7,4.9 -z 1.1\n"
      "gap -name over -lower SUBSTRATE -upper film -line 0,1,10,1 -steps 2,5\n";
  std::string csv[2];
  // The value 0 stands for all threads. The process run and the measuring both happen inside the
  // scope, so a difference from either would show in the table.
  for (const int threads : {1, 0}) {
    testing::ScopedThreads scope(threads);
    testing::ScratchFolder folder;
    const RunSteps run = Trench(folder.path);
    MessageLog log(std::make_shared<MemoryLogSink>());
    MeasurementRecorder recorder(Read(run, measurements),
                                 static_cast<std::int32_t>(run.process.steps.size()), log);
    for (const StructureSnapshot& snapshot : run.snapshots) recorder.StepDone(snapshot);
    const auto rows = recorder.Rows();
    csv[threads == 0 ? 1 : 0] = MeasurementsCsv(rows);
  }
  EXPECT_EQ(csv[0], csv[1]);
  // Two empty tables would be equal as well, so this makes sure that the width was really measured
  // after step 5.
  EXPECT_NE(csv[0].find("5,clean photoresist strip,opening,width,"), std::string::npos) << csv[0];
}

}  // namespace
}  // namespace vorlen
