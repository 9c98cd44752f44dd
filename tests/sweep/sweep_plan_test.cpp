/*
 * Checks the text a sweep hands to its jobs and the text it gets back from them. Variants made
 * from the `--vary` options are ordered, split into jobs and written as plan JSON, and the command
 * becomes job lines or a batch script. On the way back, each job folder holds a results file and
 * then a finished file carrying the plan, and the collector merges the rows only when every job
 * agrees with that plan. The tests compare exact strings, because plans and tables are themselves
 * compared or read as text.
 */
#include "sweep/sweep_plan.h"

#include <gtest/gtest.h>

#include "base/platform.h"
#include "sweep/sweep_collect.h"
#include "sweep/sweep_results.h"

#include <filesystem>
#include <fstream>

namespace vorlen {
namespace {

// A word of harmless characters stays bare, and any other is wrapped in single quotes, where the
// shell expands nothing. A single quote cannot stand inside such quotes, so `it's` closes them,
// adds an escaped quote and opens them again: `'it'\''s'`.
TEST(SweepPlan, ShellQuotingKeepsEveryWordOneWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain/path-1.txt", "plain/path-1.txt"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"$HOME", "'$HOME'"},
      {"x;rm", "'x;rm'"},
      {"e.depth=1,2", "e.depth=1,2"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(ShellQuote(word), quoted) << word;
}

TEST(SweepPlan, JobLinesAndTheBatchScriptRunEveryJob) {
  const std::vector<std::string> command = {"/opt/vorlen", "sweep", "/d/a b.gds", "/d/p.txt",
                                            "--vary", "e.depth=1,2", "--out", "/d/out"};
  // Job numbers count from 0, so three jobs end in `--job 0` to `--job 2`. Only the path with a
  // space gains quotes.
  EXPECT_EQ(JobsText(command, 3),
            "/opt/vorlen sweep '/d/a b.gds' /d/p.txt --vary e.depth=1,2 --out /d/out --job 0\n"
            "/opt/vorlen sweep '/d/a b.gds' /d/p.txt --vary e.depth=1,2 --out /d/out --job 1\n"
            "/opt/vorlen sweep '/d/a b.gds' /d/p.txt --vary e.depth=1,2 --out /d/out --job 2\n");
  const std::string script = SbatchScript(command, 4, 8, "/d/out/jobs");
  EXPECT_EQ(script.rfind("#!/bin/bash\n", 0), 0u);
  // The array range includes both ends, so four jobs are 0-3 and the single job further down is
  // 0-0.
  EXPECT_NE(script.find("#SBATCH --array=0-3\n"), std::string::npos) << script;
  EXPECT_NE(script.find("#SBATCH --cpus-per-task=8\n"), std::string::npos) << script;
  EXPECT_NE(script.find("#SBATCH --output=/d/out/jobs/slurm-%A_%a.out\n"), std::string::npos);
  // The task id stands in double quotes so that the shell fills it in when the task runs; the
  // single quotes of ShellQuote would pass the name on literally.
  EXPECT_NE(script.find("--out /d/out --job \"$SLURM_ARRAY_TASK_ID\"\n"), std::string::npos) << script;
  // Without a CPU count the script leaves that directive out, and with a space in the jobs folder
  // it leaves out the output directive.
  const std::string plain = SbatchScript(command, 1, std::nullopt, "/d/my out/jobs");
  EXPECT_NE(plain.find("#SBATCH --array=0-0\n"), std::string::npos);
  EXPECT_EQ(plain.find("--cpus-per-task"), std::string::npos);
  EXPECT_EQ(plain.find("--output"), std::string::npos);
}

TEST(SweepPlan, PlanJsonNamesTheJobsVariantsInRunOrder) {
  SweepPlanInputs inputs;
  inputs.layout = "/d/a.gds";
  inputs.process = "/d/\"p\".txt";
  inputs.vary = {*ParseVaryOption("e.depth=1,2,3", nullptr)};
  const auto variants = *MakeVariants(inputs.vary, {}, 0, nullptr);
  // The one varied argument touches step 5 of 6, so neighbouring variants share the 4 steps before
  // it. Two jobs split the order 1, 2, 3 into [1, 2] and [3]. The first variant of a job has no
  // predecessor there, hence shared steps [0, 4] and [0].
  const auto order = OrderBySharedPrefix(variants, {5}, 6);
  const auto jobs = SplitIntoJobs(order, 2);
  const std::string json = PlanJson(inputs, variants, jobs);
  // Equal inputs must give equal text, since a job's plan is matched against the command's plan as
  // a string.
  EXPECT_EQ(json, PlanJson(inputs, variants, jobs));
  EXPECT_NE(json.find("\"process\": \"/d/\\\"p\\\".txt\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"job\": 0, \"variants\": [1, 2], \"shared_steps\": [0, 4]}"), std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"job\": 1, \"variants\": [3], \"shared_steps\": [0]}"), std::string::npos);
  EXPECT_NE(json.find("{\"variant\": 2, \"values\": {\"e.depth\": \"2\"}}"), std::string::npos);
  inputs.seed = 1;
  EXPECT_NE(json, PlanJson(inputs, variants, jobs));

  // What a refused job is told differs: a folder of another machine, the files' contents.
  inputs.seed = 0;
  struct Case {
    void (*change)(SweepPlanInputs&);
    const char* said;
  };
  const Case cases[] = {
      {[](SweepPlanInputs& i) { i.layout = "/cluster/a.gds"; },
       "the plan has \"layout\": \"/d/a.gds\" where this command has \"layout\": \"/cluster/a.gds\""},
      {[](SweepPlanInputs& i) { i.inputs_digest = "00ff"; }, "the process, measurement or layout file"},
      {[](SweepPlanInputs& i) { i.seed = 7; }, "the plan has \"seed\": 0 where this command has \"seed\": 7"},
  };
  // Each case changes a fresh copy, so exactly one field differs from the plan in `json`.
  for (const Case& c : cases) {
    SweepPlanInputs changed = inputs;
    c.change(changed);
    // `rfind` with position 0 can match only at the start, which makes this a test of the
    // message's first words.
    EXPECT_EQ(PlanDifference(json, PlanJson(changed, variants, jobs)).rfind(c.said, 0), 0u)
        << PlanDifference(json, PlanJson(changed, variants, jobs));
  }
  EXPECT_EQ(PlanDifference(json, json), "they are the same");
  // Another number of jobs: the plan's job list is longer than this command's.
  EXPECT_NE(PlanDifference(json, PlanJson(inputs, variants, SplitIntoJobs(order, 1))).find("\"job\": 0"),
            std::string::npos);
}

class CollectTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs that run at the same time out of each
    // other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("vorlen_collect_" + std::to_string(ProcessId()) +
               "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // A job's results and, after them, its finished file under `plan`.
  void Write(std::int32_t job, const std::string& text, const std::string& plan = kPlan,
             const std::vector<std::int32_t>& failed = {}) {
    std::filesystem::create_directories(folder_ / std::to_string(job));
    // Each temporary stream closes at the end of its statement, so the results are on file before
    // the finished file appears. Binary mode keeps the newlines as they are.
    std::ofstream(JobResultsPath(folder_, job), std::ios::binary) << text;
    std::ofstream(JobFinishedPath(folder_, job), std::ios::binary) << JobFinishedText(plan, failed);
  }
  static constexpr const char* kPlan = "{\"jobs\": 3}\n";
  std::filesystem::path folder_;
};

TEST_F(CollectTest, MergesTheJobsRowsInVariantOrderAndNamesWhatIsMissing) {
  const std::string header = "variant,e.depth,t_um,t_result\n";
  // These are the variants of each job in run order. Job 0 runs 3 before 1, yet its file and the
  // merged table go by variant number.
  const std::vector<std::vector<std::int32_t>> jobs = {{3, 1}, {2}, {4, 5}};
  Write(0, header + "1,10,0.5,ok\n3,30,0.7,high\n");
  Write(2, header + "4,40,0.9,high\n5,50,,none\n");
  auto collected = CollectJobResults(folder_, jobs, header, kPlan);
  EXPECT_EQ(collected.missing, std::vector<std::int32_t>{1});
  // One missing job is enough to leave the merged results empty, so no partial table comes out.
  EXPECT_TRUE(collected.results.empty());

  // Killed between its results and its finished file: not finished.
  Write(1, header + "2,20,0.6,ok\n");
  std::filesystem::remove(JobFinishedPath(folder_, 1));
  collected = CollectJobResults(folder_, jobs, header, kPlan);
  EXPECT_EQ(collected.missing, std::vector<std::int32_t>{1});

  Write(1, header + "2,20,0.6,ok\n");
  collected = CollectJobResults(folder_, jobs, header, kPlan);
  ASSERT_TRUE(collected.ok());
  EXPECT_TRUE(collected.failed.empty());
  EXPECT_EQ(collected.results,
            header + "1,10,0.5,ok\n2,20,0.6,ok\n3,30,0.7,high\n4,40,0.9,high\n5,50,,none\n");

  // The failed variants of every job, in order.
  Write(2, header + "4,40,,failed\n5,50,,failed\n", kPlan, {4, 5});
  Write(0, header + "1,10,,failed\n3,30,0.7,high\n", kPlan, {1});
  collected = CollectJobResults(folder_, jobs, header, kPlan);
  // Failed variants do not make the collection fail: their rows are merged, and their numbers are
  // listed across jobs in ascending order.
  ASSERT_TRUE(collected.ok());
  EXPECT_EQ(collected.failed, (std::vector<std::int32_t>{1, 4, 5}));

  // A job's file with rows of other variants, one cut short, one of another header, and
  // the rows of the same variants left by a job of an earlier plan.
  const struct {
    std::string text;
    std::string plan;
    const char* fault;
  } broken[] = {
      {header + "2,20,0.6,ok\n9,1,1,ok\n", kPlan, "does not hold"},
      {header + "2,20,0.6", kPlan, "does not hold"},
      {"variant,e.iso\n2,1\n", kPlan, "another header"},
      {header + "2,20,0.6,ok\n", "{\"jobs\": 2}\n", "job 1 ran under another plan"},
  };
  // Each round overwrites the files of job 1 alone, while jobs 0 and 2 stay valid, so exactly one
  // fault is expected.
  for (const auto& [text, plan, fault] : broken) {
    Write(1, text, plan);
    collected = CollectJobResults(folder_, jobs, header, kPlan);
    ASSERT_EQ(collected.faults.size(), 1u) << text;
    EXPECT_NE(collected.faults[0].find(fault), std::string::npos) << collected.faults[0];
    EXPECT_NE(collected.faults[0].find("results.csv"), std::string::npos);
  }
}

TEST(SweepResults, TablesQuoteTheirFieldsAndJudgeTheLimits) {
  VaryOption color;
  color.target = "p.color";
  color.values = {"a,b", "c"};
  std::vector<VaryOption> vary = {*ParseVaryOption("e.depth=1,2", nullptr), color};
  const auto variants = *MakeVariants(vary, {}, 0, nullptr);
  // The comma inside `a,b` would split the field in two, so that value is quoted while `c` stays
  // bare.
  EXPECT_EQ(VariantsCsv(vary, variants),
            "variant,e.depth,p.color\n1,1,\"a,b\"\n2,1,c\n3,2,\"a,b\"\n4,2,c\n");
  SweepMeasure m{"gap", 5, 0.1, 0.2};
  EXPECT_EQ(ResultsHeader(vary, {m}), "variant,e.depth,p.color,gap_um,gap_result\n");
  VariantResult r{1, {{0.123456789, "ok"}}};
  EXPECT_EQ(ResultsRow(variants[0], r), "1,1,\"a,b\",0.123457,ok\n");
  // A measurement without a value leaves its field empty but keeps its result word, so the columns
  // still line up.
  VariantResult none{2, {{std::nullopt, "none"}}};
  EXPECT_EQ(ResultsRow(variants[1], none), "2,1,c,,none\n");
  // Only `high` counts here: `ok` is within its limits, and `none` has no value that could break
  // one.
  EXPECT_EQ(CountBrokenLimits({r, none, VariantResult{3, {{0.3, "high"}}}}), 1);
}

}  // namespace
}  // namespace vorlen
