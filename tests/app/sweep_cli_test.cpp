// `vorlen sweep` as a user runs it: the variants' folders, the tables and plots, exit 4 on
// a broken limit, faults found before anything runs, and a plan run job by job and
// collected into the same results as the sweep in one process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/gds_writer.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

using testing::RunVorlen;
namespace fs = std::filesystem;

const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 12 -dy 6\n"
    "gds -cell TOP\n"
    "deposition -name film -type ox -thickness 500 -sc 1.0 -color 200 0 0 100\n"
    "photo -name line -mask_id 1 -type 1 -res 0.2 -taper 88 -thickness 1000\n"
    "etch -name line_etch -targets ox -depth 600 -iso 0.1\n"
    "strip -name line_strip\n"
    "deposition -name cap -type nit -thickness 300 -sc 0.7 -color 0 0 200 100\n"
    "etch -name back -targets nit -depth 200 -iso 0\n";

// The film is read after its own step: 0.6 um breaks the maximum.
const char kMeasures[] =
    "thickness -name film_t -layer film -at 2,3 -steps 2 -max 0.5\n"
    "height -name top -at 6,3\n";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SweepCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorlen_sweep_cli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "colors.txt") << "beige x 245, 245, 220\n";
    testing::GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("TOP");
    w.Rectangle(1, 4000, -1000, 7000, 7000);
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir_ / "layout.gds");
    std::ofstream(dir_ / "process.txt") << kProcess;
    std::ofstream(dir_ / "m.txt") << kMeasures;
  }
  void TearDown() override { fs::remove_all(dir_); }

  testing::CliResult Sweep(const std::string& args) {
    return RunVorlen("sweep layout.gds process.txt --vary back.depth=100:300:2 "
                     "--vary film.thickness=400,600 --measure m.txt " + args,
                     dir_.string());
  }

  fs::path dir_;
};

TEST_F(SweepCliTest, RunsEveryVariantIntoItsFolderWithTablesAndPlots) {
  const auto result = Sweep("--out one --export glb --export-steps all --report");
  EXPECT_EQ(result.exit_code, 4) << result.out << result.err;
  EXPECT_NE(result.out.find("ERROR: 2 of 4 variants break a limit"), std::string::npos) << result.out;
  // Variant 3 (300, 400) goes on from variant 1 after the steps before the etch back.
  EXPECT_NE(result.out.find("Variant 3 (2 of 4: back.depth=300, film.thickness=400): steps 1 to 6 "
                            "as variant 1 left them, running from step 7"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(Read(dir_ / "one/variants.csv"),
            "variant,back.depth,film.thickness\n1,100,400\n2,100,600\n3,300,400\n4,300,600\n");
  const auto rows = Lines(Read(dir_ / "one/results.csv"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "variant,back.depth,film.thickness,film_t_um,film_t_result,top_um,top_result");
  EXPECT_EQ(rows[1].rfind("1,100,400,0.4,ok,", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("2,100,600,0.6,high,", 0), 0u) << rows[2];
  // Each folder holds its process file as it ran, and every step's export: the shared
  // ones copied from the variant it went on from.
  EXPECT_NE(Read(dir_ / "one/003/process.txt").find("etch -name back -targets nit -depth 300"),
            std::string::npos);
  for (const char* variant : {"001", "002", "003", "004"}) {
    for (const char* step : {"001 Substrate.glb", "007 back etching.glb"}) {
      EXPECT_TRUE(fs::exists(dir_ / "one" / variant / step)) << variant << "/" << step;
    }
  }
  for (const char* plot : {"film_t.svg", "film_t.png", "top heat.svg", "top heat.png"}) {
    EXPECT_GT(fs::file_size(dir_ / "one/plots" / plot), 100u) << plot;
  }
  // The report page holds the table and the four plots.
  const std::string page = Read(dir_ / "one/report/index.html");
  EXPECT_NE(page.find("film_t_result"), std::string::npos);
  std::size_t svgs = 0;
  for (std::size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1)) ++svgs;
  EXPECT_GE(svgs, 4u);
}

TEST_F(SweepCliTest, PicturesOfTheLastOrEveryStep) {
  for (const char* images : {"last", "all"}) {
    SCOPED_TRACE(images);
    const std::string out = std::string("pictures_") + images;
    const auto result = Sweep("--out " + out + " --images " + images);
    if (result.exit_code == 3) GTEST_SKIP() << "no OpenGL context here: " << result.err;
    EXPECT_EQ(result.exit_code, 4) << result.out << result.err;
    for (const char* variant : {"001", "004"}) {
      EXPECT_TRUE(fs::exists(dir_ / out / variant / "007 back etching.png")) << variant;
      // Every step's picture, also of the steps variant 4 took from variant 2.
      EXPECT_EQ(fs::exists(dir_ / out / variant / "001 Substrate.png"), std::string(images) == "all");
      EXPECT_EQ(fs::exists(dir_ / out / variant / "006 cap deposition.png"), std::string(images) == "all");
    }
  }
}

TEST_F(SweepCliTest, FaultsAreFoundBeforeAnythingRuns) {
  struct Case {
    const char* args;
    int exit_code;
    const char* said;  // in the log or on standard error
  };
  const Case cases[] = {
      {"--vary back.depth=1:2 --out x", 2, "is not FROM:TO:COUNT"},
      {"--vary nowhere.depth=1,2 --out x", 1, "Error in --vary nowhere.depth=1,2: no step is named nowhere"},
      {"--vary back.depth=100,-3 --out x", 1,
       "Variant 2 (back.depth=-3): Error in --vary back.depth=-3"},
      {"--vary back.depth=1,2 --design random:0 --out x", 2, "random:N takes N from 1"},
      {"--vary back.depth=1,2 --plan", 2, "need --out DIR"},
      {"--vary back.depth=1,2 --out x --plan --job 0", 2, "at most one of"},
      {"--vary back.depth=1,2 --vary back.-depth=3 --out x", 2, "back.depth is varied twice"},
      // The same argument by its step's number: the variants would replace it unsaid.
      {"--vary back.depth=1,2 --set 7.depth=5 --out x", 2,
       "--set 7.depth=5 and --vary back.depth=1,2 give the same argument"},
      {"--vary back.depth=1,2 --out x --job 0", 1, "make the plan first with --plan"},
      {"--vary back.depth=1,2 --out x/y --collect", 1, "make the plan first with --plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto result = RunVorlen(std::string("sweep layout.gds process.txt ") + c.args, dir_.string());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.said), std::string::npos) << result.out << result.err;
    // Nothing is left behind, not even an empty folder.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_EQ(result.out.find("Executing"), std::string::npos);
  }
}

TEST_F(SweepCliTest, APlanRunJobByJobCollectsIntoTheOneProcessResults) {
  ASSERT_EQ(Sweep("--out one").exit_code, 4);
  const auto plan = Sweep("--out plan --plan --jobs 2");
  ASSERT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  EXPECT_NE(plan.out.find("Planned 4 variants in 2 jobs"), std::string::npos) << plan.out;
  const auto jobs = Lines(Read(dir_ / "plan/jobs.txt"));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[0].find(" --jobs 2 --out "), std::string::npos) << jobs[0];
  EXPECT_EQ(jobs[1].substr(jobs[1].size() - 8), " --job 1");
  const std::string sbatch = Read(dir_ / "plan/sweep.sbatch");
  EXPECT_NE(sbatch.find("#SBATCH --array=0-1\n"), std::string::npos) << sbatch;
  EXPECT_NE(sbatch.find("--job \"$SLURM_ARRAY_TASK_ID\""), std::string::npos) << sbatch;
  // The film thickness splits the variants: each job runs its two from one setup.
  EXPECT_NE(Read(dir_ / "plan/plan.json").find("{\"job\": 0, \"variants\": [1, 3], \"shared_steps\": [0, 6]}"),
            std::string::npos)
      << Read(dir_ / "plan/plan.json");

  auto collect = Sweep("--out plan --jobs 2 --collect");
  EXPECT_EQ(collect.exit_code, 1);
  EXPECT_NE(collect.out.find("2 of 2 jobs have not finished: 0, 1"), std::string::npos) << collect.out;

  // The job lines run from anywhere: their paths are absolute.
  const auto job0 = RunVorlen(jobs[0].substr(jobs[0].find(" sweep ") + 1), "/");
  EXPECT_EQ(job0.exit_code, 0) << job0.out << job0.err;
  EXPECT_TRUE(fs::exists(dir_ / "plan/jobs/0/001/process.txt"));
  collect = Sweep("--out plan --jobs 2 --collect");
  EXPECT_EQ(collect.exit_code, 1);
  EXPECT_NE(collect.out.find("1 of 2 jobs have not finished: 1"), std::string::npos) << collect.out;

  ASSERT_EQ(RunVorlen(jobs[1].substr(jobs[1].find(" sweep ") + 1), "/").exit_code, 0);
  collect = Sweep("--out plan --jobs 2 --collect");
  EXPECT_EQ(collect.exit_code, 4) << collect.out;
  EXPECT_NE(collect.out.find("ERROR: 2 of 4 variants break a limit"), std::string::npos);
  EXPECT_EQ(Read(dir_ / "plan/results.csv"), Read(dir_ / "one/results.csv"));
  EXPECT_TRUE(fs::exists(dir_ / "plan/plots/top heat.png"));

  // A job of a plan whose inputs changed since is refused.
  std::ofstream(dir_ / "process.txt", std::ios::app) << "# changed\n";
  const auto stale = Sweep("--out plan --jobs 2 --job 1");
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_NE(stale.out.find("was planned from other inputs or options than this command's (the "
                           "process, measurement or layout file or the --set options changed since)"),
            std::string::npos)
      << stale.out;

  // The same files in another folder (another machine's paths), and the words of another
  // number of jobs: the job is told what differs, not that its number is out of range.
  fs::create_directories(dir_ / "copy");
  fs::copy_file(dir_ / "layout.gds", dir_ / "copy/layout.gds");
  const auto moved = RunVorlen("sweep copy/layout.gds process.txt --vary back.depth=100:300:2 "
                               "--vary film.thickness=400,600 --measure m.txt --out plan --jobs 2 --job 1",
                               dir_.string());
  EXPECT_EQ(moved.exit_code, 1);
  EXPECT_NE(moved.out.find("where this command has \"layout\": \"" + (dir_ / "copy/layout.gds").string()),
            std::string::npos)
      << moved.out;
  // The layout edited without changing its size (its rectangle moved): the job is refused.
  std::ofstream(dir_ / "process.txt") << kProcess;
  ASSERT_EQ(Sweep("--out plan --plan --jobs 2").exit_code, 0);
  const auto size = fs::file_size(dir_ / "layout.gds");
  testing::GdsWriter moved_layout;
  moved_layout.BeginLibrary();
  moved_layout.BeginStructure("TOP");
  moved_layout.Rectangle(1, 5000, -1000, 8000, 7000);
  moved_layout.EndStructure();
  moved_layout.EndLibrary();
  moved_layout.WriteFile(dir_ / "layout.gds");
  ASSERT_EQ(fs::file_size(dir_ / "layout.gds"), size);
  const auto edited = Sweep("--out plan --jobs 2 --job 0");
  EXPECT_EQ(edited.exit_code, 1);
  EXPECT_NE(edited.out.find("layout file or the --set options changed since"), std::string::npos) << edited.out;

  const auto fewer = Sweep("--out plan --job 1");
  EXPECT_EQ(fewer.exit_code, 1);
  EXPECT_NE(fewer.out.find("was planned from other inputs"), std::string::npos) << fewer.out;
}

TEST_F(SweepCliTest, AVariedMaskTheWindowLacksIsWarnedOfAsTheCheckWarnsOfIt) {
  // Variants 2 and 3 go on from variant 1's setup, which had polygons on its mask.
  const auto sweep = RunVorlen("sweep layout.gds process.txt --vary line.mask_id=1,9,1/0 --out w",
                               dir_.string());
  ASSERT_EQ(sweep.exit_code, 0) << sweep.out << sweep.err;
  const std::string warning = "WARNING: step 3 line photo: the window holds no polygon of mask 9";
  const auto check = RunVorlen("check process.txt --gds layout.gds --set line.mask_id=9", dir_.string());
  EXPECT_NE(check.out.find(warning), std::string::npos) << check.out;
  // A run's log keeps its lines: the photo step takes the empty mask without a word.
  const auto run = RunVorlen("run layout.gds process.txt --no-images --set line.mask_id=9", dir_.string());
  EXPECT_EQ(run.out.find(warning), std::string::npos) << run.out;
  const std::size_t said = sweep.out.find(warning);
  ASSERT_NE(said, std::string::npos) << sweep.out;
  EXPECT_LT(sweep.out.find("Variant 2 (2 of 3"), said);
  EXPECT_GT(sweep.out.find("Variant 3 (3 of 3"), said);
  EXPECT_EQ(sweep.out.find("no polygon of mask 1"), std::string::npos) << sweep.out;
}

TEST_F(SweepCliTest, CollectTakesNoResultsOfAnEarlierPlanAndNamesTheVariantsAJobCouldNotRun) {
  ASSERT_EQ(Sweep("--out plan --plan --jobs 2").exit_code, 0);
  const auto jobs = Lines(Read(dir_ / "plan/jobs.txt"));
  ASSERT_EQ(jobs.size(), 2u);
  for (const std::string& job : jobs) {
    ASSERT_EQ(RunVorlen(job.substr(job.find(" sweep ") + 1), "/").exit_code, 0);
  }
  ASSERT_EQ(Sweep("--out plan --jobs 2 --collect").exit_code, 4);

  // The process changed and was planned again: the jobs' results of the first plan hold
  // the same variants under the same header, but are not this plan's.
  std::ofstream(dir_ / "process.txt") << std::string(kProcess).replace(
      std::string(kProcess).find("-thickness 300"), 14, "-thickness 900");
  ASSERT_EQ(Sweep("--out plan --plan --jobs 2").exit_code, 0);
  auto collect = Sweep("--out plan --jobs 2 --collect");
  EXPECT_EQ(collect.exit_code, 1) << collect.out;
  EXPECT_NE(collect.out.find("job 0 ran under another plan than this one"), std::string::npos) << collect.out;
  EXPECT_NE(collect.out.find("run job 1 again"), std::string::npos) << collect.out;

  // Job 0 runs again; variant 4 of job 1 cannot have its folder (a file holds its name).
  ASSERT_EQ(RunVorlen(jobs[0].substr(jobs[0].find(" sweep ") + 1), "/").exit_code, 0);
  fs::remove_all(dir_ / "plan/jobs/1/004");
  std::ofstream(dir_ / "plan/jobs/1/004") << "in the way\n";
  const auto job1 = RunVorlen(jobs[1].substr(jobs[1].find(" sweep ") + 1), "/");
  EXPECT_EQ(job1.exit_code, 3) << job1.out;
  EXPECT_NE(job1.out.find("ERROR: variant 4 (back.depth=300, film.thickness=600) failed"),
            std::string::npos)
      << job1.out;
  collect = Sweep("--out plan --jobs 2 --collect");
  EXPECT_EQ(collect.exit_code, 3) << collect.out;
  EXPECT_NE(collect.out.find("ERROR: 1 of 4 variants failed: 4"), std::string::npos) << collect.out;
  // The other variants' results are collected, as the sweep in one process keeps them.
  const auto rows = Lines(Read(dir_ / "plan/results.csv"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[4].find(",failed"), std::string::npos) << rows[4];
  EXPECT_EQ(rows[1].find(",failed"), std::string::npos) << rows[1];
}

TEST_F(SweepCliTest, AJobStoppedBySigtermLeavesNoResultsAndCollectSaysSo) {
  // A long tail of short steps after the etch back, which each variant runs again, and a
  // pipe of one page for the job's log: the job cannot write more than a page ahead of
  // what this process has read, so the signal sent once the second variant has begun
  // reaches it with hundreds of steps to go, however late this process reads.
  std::string process = kProcess;
  for (int i = 0; i < 200; ++i) {
    process += "photo -name p" + std::to_string(i) +
               " -mask_id 1 -type 0 -res 0 -taper 89 -thickness 1000\nstrip -name s" +
               std::to_string(i) + "\n";
  }
  std::ofstream(dir_ / "process.txt") << process;
  ASSERT_EQ(Sweep("--out plan --plan --jobs 1").exit_code, 0);
  const auto jobs = Lines(Read(dir_ / "plan/jobs.txt"));
  ASSERT_EQ(jobs.size(), 1u);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0) << std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    // exec: the signal goes to vorlen itself, as a scheduler's would.
    execl("/bin/sh", "sh", "-c", ("exec " + jobs[0]).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Stopped once its second variant has begun: the steps of the first are done.
  std::string log;
  char buffer[4096];
  bool signalled = false;
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    log.append(buffer, static_cast<std::size_t>(n));
    if (!signalled && log.find("Variant 3 (2 of 4") != std::string::npos) {
      kill(pid, SIGTERM);
      signalled = true;
    }
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(signalled) << log;
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 130) << log;
  EXPECT_NE(log.find("results.csv was not written"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir_ / "plan/jobs/0/results.csv"));
  const auto collect = Sweep("--out plan --jobs 1 --collect");
  EXPECT_EQ(collect.exit_code, 1);
  EXPECT_NE(collect.out.find("1 of 1 jobs have not finished: 0"), std::string::npos) << collect.out;
}

}  // namespace
}  // namespace vorlen
