// A sweep's variants, each gone on from the snapshot after its last shared step, end in the
// same structures and measurements as separate runs of their process files.

#include "sweep/sweep_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "gds/gds_reader.h"
#include "measure/measurement_reader.h"
#include "measure/measurement_value.h"
#include "run/run_process.h"
#include "run/run_history.h"
#include "support/gds_writer.h"
#include "sweep/sweep_session.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

// Eight steps on a 12 x 6 um window: a film, a line etched out of it, a second film and an
// etch back of it. -thickness of `film` touches step 2, -depth of `back` step 8.
const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 12 -dy 6\n"
    "gds -cell TOP\n"
    "deposition -name film -type ox -thickness 500 -sc 1.0 -color 200 0 0 100\n"
    "photo -name line -mask_id 1 -type 1 -res 0.2 -taper 88 -thickness 1000\n"
    "etch -name line_etch -targets ox -depth 600 -iso 0.1\n"
    "strip -name line_strip\n"
    "deposition -name cap -type nit -thickness 300 -sc 0.7 -color 0 0 200 100\n"
    "coating -name level -type res -thickness 800 -dop 0.9 -color 0 200 0 100\n"
    "etch -name back -targets res nit -depth 700 -iso 0\n";

// The layer and step named here refer to the process above, so renaming `film` or moving its step
// means changing both texts.
const char kMeasures[] =
    "thickness -name film_t -layer film -at 2,3 -steps 2\n"
    "height -name top -at 6,3\n";

// Everything a structure holds, for comparing two of them.
std::vector<float> Flatten(const StructureSnapshot& s) {
  std::vector<float> all;
  for (const LayerSnapshot& layer : s.layers) {
    // The slot goes in with the heights, so two structures of the same shape but with different
    // layers in it do not compare equal.
    all.push_back(static_cast<float>(layer.slot));
    all.insert(all.end(), layer.bottom->begin(), layer.bottom->end());
    all.insert(all.end(), layer.top->begin(), layer.top->end());
  }
  for (const CoverCell& cell : *s.cover) {
    all.push_back(static_cast<float>(cell.layer));
    all.push_back(cell.height);
  }
  return all;
}

// Records, by variant number, what the runner reports about each variant. Begin sets the current
// variant, and StepDone and End file their data under it, so the calls for one variant must not
// mix with those for another.
class FinalStructures final : public VariantOutputs {
 public:
  explicit FinalStructures(std::int32_t steps) : steps_(steps) {}
  void Begin(const Variant& variant, std::int32_t restored, const Variant*) override {
    current_ = variant.number;
    restored_[current_] = restored;
  }
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep&) override {
    // Only the last step's structure is flattened and kept, which leaves one vector per variant
    // however many steps it ran.
    if (snapshot.step_number == steps_) final_[current_] = Flatten(snapshot);
  }
  void End(bool completed) override { completed_[current_] = completed; }

  std::map<std::int32_t, std::vector<float>> final_;
  std::map<std::int32_t, std::int32_t> restored_;
  std::map<std::int32_t, bool> completed_;

 private:
  std::int32_t steps_;
  std::int32_t current_ = 0;
};

class SweepRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorlen_sweep_runner_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    testing::GdsWriter w;
    w.BeginLibrary();
    // The cell name and the 1 of the rectangle match `-cell TOP` and `-mask_id 1` in the process
    // text, so they have to change together.
    w.BeginStructure("TOP");
    w.Rectangle(1, 4000, -1000, 7000, 7000);
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir_ / "layout.gds");
    std::ofstream(dir_ / "process.txt") << kProcess;
    std::ofstream(dir_ / "m.txt") << kMeasures;
    MessageLog quiet(std::make_shared<DiscardLogSink>());
    // A fatal failure here keeps the test body from running, so no test goes on with a layout that
    // was not read.
    ASSERT_EQ(ReadGdsFile(layout_, dir_ / "layout.gds", quiet), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Goes through the same preparation as a user's request, from files on disk. A refused request
  // gives an empty optional, which the caller has to check before using it.
  std::optional<PreparedSweep> Prepare(std::vector<std::string> vary, std::string design = "grid") {
    SweepRequest request;
    request.layout = dir_ / "layout.gds";
    request.process = dir_ / "process.txt";
    request.vary = std::move(vary);
    request.design = std::move(design);
    request.measure = dir_ / "m.txt";
    MessageLog quiet(std::make_shared<DiscardLogSink>());
    return PrepareSweep(request, quiet, nullptr);
  }

  // The last structure and the measurements of one variant's process run on its own.
  std::pair<std::vector<float>, VariantResult> Alone(const PreparedSweep& sweep, std::size_t v) {
    MessageLog quiet(std::make_shared<DiscardLogSink>());
    RunHistory history;
    // A fresh history observes a run from the first step on, with no snapshot from any other
    // variant. That makes it an independent reference for the sweep's result.
    const RunResult run = RunProcess(sweep.processes[v], layout_, {}, {&history}, {}, quiet);
    EXPECT_EQ(run.outcome, RunOutcome::kCompleted);
    VariantResult result;
    for (std::size_t m = 0; m < sweep.measures.size(); ++m) {
      // `measures` and `measurements` run in parallel: entry m of one gives the step to look at,
      // entry m of the other what to measure there.
      const auto at = history.Step(sweep.measures[m].step);
      const auto value = MeasureSnapshot(sweep.measurements[m], *at);
      result.values.push_back({value, std::string(MeasureResultName(JudgeValue(sweep.measurements[m], value)))});
    }
    return {Flatten(*history.Step(sweep.step_count)), result};
  }

  fs::path dir_;
  GdsDatabase layout_;
};

// Runs each sweep as a whole, then each of its variants alone, and demands equal structures,
// values and result words. The cases vary late and early steps, the settings and random designs,
// and the last one allows no room for snapshots, so restoring must change the work done but not
// the outcome.
TEST_F(SweepRunnerTest, VariantsFromKeptSnapshotsEqualSeparateRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> vary;
    std::string design;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {"late and early", {"back.depth=500:900:3", "film.thickness=400,600"}, "grid", 1ull << 32},
      {"settings too", {"settings.N=200,220", "back.depth=600,800"}, "grid", 1ull << 32},
      {"random", {"back.depth=500:900:3", "cap.thickness=200:400:2"}, "random:5", 1ull << 32},
      {"no memory for snapshots", {"back.depth=500:900:3", "film.thickness=400,600"}, "grid", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sweep = Prepare(c.vary, c.design);
    ASSERT_TRUE(sweep);
    FinalStructures finals(sweep->step_count);
    SweepRunSettings settings;
    settings.memory_budget = c.budget;
    settings.dump_folder = [&](const Variant&) { return dir_; };
    SweepRunStats stats;
    MessageLog quiet(std::make_shared<DiscardLogSink>());
    // The variants run in `order`, but the results come back by position in `variants`, so
    // `results[v]` belongs to `variants[v]` whatever the run order was.
    const auto results = RunSweepVariants(sweep->order, sweep->variants, sweep->processes, layout_,
                                          sweep->measurements, sweep->measures, &finals, settings,
                                          quiet, &stats);
    EXPECT_EQ(stats.failed, 0);
    std::int64_t restored = 0;
    for (std::size_t v = 0; v < sweep->variants.size(); ++v) {
      const std::int32_t number = sweep->variants[v].number;
      SCOPED_TRACE(number);
      // A variant the runner never reported would be inserted by the lookup as false, and so fails
      // here.
      EXPECT_TRUE(finals.completed_[number]);
      restored += finals.restored_[number];
      const auto [structure, measured] = Alone(*sweep, v);
      // The comparison is exact, with no tolerance. EXPECT_TRUE keeps a mismatch from printing two
      // long vectors of floats.
      EXPECT_TRUE(finals.final_[number] == structure);
      ASSERT_EQ(results[v].values.size(), measured.values.size());
      for (std::size_t m = 0; m < measured.values.size(); ++m) {
        EXPECT_EQ(results[v].values[m].value_um, measured.values[m].value_um) << m;
        EXPECT_EQ(results[v].values[m].result, measured.values[m].result) << m;
      }
    }
    EXPECT_EQ(stats.steps_restored, restored);
    // Each step of each variant is either run or restored. In the first case 6 variants of 8 steps
    // make 48, of which 29 are restored and 19 run.
    EXPECT_EQ(stats.steps_run + stats.steps_restored,
              static_cast<std::int64_t>(sweep->variants.size()) * sweep->step_count);
    // With a budget of 1 the snapshots are dropped, so each variant starts from the beginning and
    // nothing counts as restored.
    if (c.budget == 1) {
      EXPECT_EQ(restored, 0);
      EXPECT_GT(stats.snapshots_dropped, 0);
    } else if (std::string(c.name) == "late and early") {
      // Variants of one film thickness share seven steps; the second thickness the substrate.
      EXPECT_EQ(restored, 4 * 7 + 1 * 1);
    }
  }
}

TEST_F(SweepRunnerTest, AVariantWithAFaultNamesItselfAndItsValueBeforeAnythingRuns) {
  SweepRequest request;
  request.layout = dir_ / "layout.gds";
  request.process = dir_ / "process.txt";
  request.vary = {"back.depth=500,-3,700", "film.thickness=400,600"};
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  // Starts as true so that the check below proves PrepareSweep cleared it: the option reads well,
  // and the fault lies in a value.
  bool usage = true;
  EXPECT_FALSE(PrepareSweep(request, log, &usage));
  EXPECT_FALSE(usage);
  const std::string text = sink->Text();
  // The last argument changes fastest, so the two thicknesses for depth 500 are variants 1 and 2,
  // and the depth -3 falls on variants 3 and 4. Hence 2 of the 6 have faults.
  EXPECT_NE(text.find("Variant 3 (back.depth=-3, film.thickness=400): Error in --vary back.depth=-3"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Variant 4 (back.depth=-3, film.thickness=600)"), std::string::npos) << text;
  EXPECT_NE(text.find("Error: 2 of 6 variants have faults; nothing ran"), std::string::npos) << text;

  // An argument the step does not have, or a step the file lacks, is the file's fault.
  for (const char* vary : {"back.thickness=1,2", "nowhere.depth=1,2"}) {
    // Without clearing, messages of an earlier request would stay in the text that is searched.
    sink->Clear();
    request.vary = {vary};
    EXPECT_FALSE(PrepareSweep(request, log, &usage)) << vary;
    EXPECT_FALSE(usage);
    // Named as the user wrote it.
    EXPECT_NE(sink->Text().find(std::string("Error in --vary ") + vary + ": "), std::string::npos)
        << sink->Text();
  }
  request.vary = {"back.depth=1:2"};
  EXPECT_FALSE(PrepareSweep(request, log, &usage));
  // A range without its count cannot be parsed at all, which makes it a usage error, unlike the
  // well-formed options above.
  EXPECT_TRUE(usage);
}

}  // namespace
}  // namespace vorlen
