// `vorlen measure` and `vorlen run --measure` as a user runs them: the log lines, the table
// they write, the exit code 4 of a broken limit, the faults of the measurement file before
// any step runs, and a watch that measures only what a re-run must.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/gds_writer.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

using testing::RunVorlen;
namespace fs = std::filesystem;

// A 10 x 5 um window: 0.5 um of oxide with a line over x 1..4 um left by the etch.
const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "deposition -name oxide -type ox -thickness 500 -sc 1.0 -color 200 0 0 100\n"
    "photo -name line -mask_id 1 -type 1 -res 0.2 -taper 90 -thickness 1000\n"
    "etch -name line_etch -targets ox -depth 600 -iso 0\n"
    "strip -name line_strip\n";

// Most tests write a measurement file, run the program to its end and read its log and table from
// the folder. The watch test instead starts the program as a child process and follows it through
// log.txt while it saves new input files. pid_ is positive only while that child has not been
// waited for, and TearDown relies on this.
class MeasureCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorlen_measure_cli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder of the same name may be left from an earlier
    // run that was cut short.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "colors.txt") << "beige x 245, 245, 220\n";
    testing::GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("TOP");
    // In nanometres: the line covers x 1 to 4 um and runs past both ends of the window's 0 to 5 um
    // in y. Points at x 2.5 are thus on the line and points at x 7 beside it.
    w.Rectangle(1, 1000, -1000, 4000, 6000);
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir_ / "layout.gds");
    std::ofstream(dir_ / "process.txt") << kProcess;
  }
  void TearDown() override {
    // Reached with a live child when an ASSERT left the watch test early. The test for a positive
    // id matters, as kill with -1 would signal every process the user may signal. The child must
    // be gone before the folder it writes to is removed.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  testing::CliResult Measure(const std::string& measurements, const std::string& args = "--out out") {
    std::ofstream(dir_ / "m.txt") << measurements;
    return RunVorlen("measure layout.gds process.txt m.txt " + args, dir_.string());
  }
  std::string Read(const fs::path& path) const {
    // A file that does not exist yet reads as an empty string, so the waiting loops can ask for it
    // before the program has made it.
    std::ifstream in(dir_ / path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Starts `vorlen run ARGS` in the folder, its log into log.txt.
  void Start(const std::string& args) {
    pid_ = fork();
    if (pid_ == 0) {
      // The exec makes the program take the shell's place, so pid_ is the program's own id: a
      // signal reaches it directly and the status waited for is its own.
      const std::string command = "cd '" + dir_.string() + "' && exec '" + VORLEN_BINARY +
                                  "' run " + args + " >log.txt 2>err.txt";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit leaves out the exit handlers and stream buffers copied
      // from the test process, which must not run twice.
      _exit(127);
    }
  }
  int Count(const std::string& what) const {
    // The log is read anew and counted from its start, so counts add up over all rounds of a
    // watch. To wait for the second table, ask for 2.
    const std::string log = Read("log.txt");
    int n = 0;
    for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  }
  // Waits up to a minute for `count` lines with `what` in the log.
  bool WaitForLog(const std::string& what, int count) {
    for (int i = 0; i < 1200; ++i) {
      if (Count(what) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The log after the last line holding `what`.
  std::string LogAfterLast(const std::string& what) const {
    const std::string log = Read("log.txt");
    const std::size_t at = log.rfind(what);
    // The text returned begins with the match itself, so an expected text has to repeat it.
    return at == std::string::npos ? std::string() : log.substr(at);
  }
  // Saves as editors do that write a new file and rename it over the old one.
  void SaveByRename(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / (name + ".new"), std::ios::binary) << text;
    // The rename swaps the file in one step, so the watching program cannot read a half-written
    // one. The stream above is a temporary and is already closed here.
    fs::rename(dir_ / (name + ".new"), dir_ / name);
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

TEST_F(MeasureCliTest, WritesTheTableAndLogsEachValue) {
  // The etch goes 600 nm deep through 500 nm of oxide, so nothing is left at x 7 while the 0.5 um
  // under the resist stays. That makes both the thickness and the step height 0.5. A measurement
  // without -steps, like line_height, is taken after the last step.
  const auto r = Measure(
      "# the line and the field beside it\n"
      "thickness -name line -layer oxide -at 2.5,2.5 -steps 2,5\n"
      "step -name line_height -from 7,2.5 -to 2.5,2.5 -min 0.4 -max 0.6\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Successfully read measurement file \"m.txt\"\n\nEXECUTING PROCESS STEPS"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Completed in"), std::string::npos);
  EXPECT_NE(r.out.find("Measured line after step 2: 0.5 um\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Measured line after step 5: 0.5 um\nMeasured line_height after step 5: 0.5 um\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
  EXPECT_NE(r.out.find("3 measurements saved to \"out/measurements.csv\""), std::string::npos);
  // Rows go by step first and by order in the measurement file within a step. A limit that was not
  // given leaves its column empty.
  EXPECT_EQ(Read("out/measurements.csv"),
            "step,title,name,kind,value_um,min_um,max_um,result\n"
            "2,oxide deposition,line,thickness,0.5,,,ok\n"
            "5,line_strip photoresist strip,line,thickness,0.5,,,ok\n"
            "5,line_strip photoresist strip,line_height,step,0.5,0.4,0.6,ok\n");

  const auto json = Measure("thickness -name line -layer oxide -at 2.5,2.5\n", "--out out --format json");
  EXPECT_EQ(json.exit_code, 0);
  // In JSON a limit that was not given is null.
  EXPECT_EQ(Read("out/measurements.json"),
            "[\n  {\"step\": 5, \"title\": \"line_strip photoresist strip\", \"name\": \"line\", "
            "\"kind\": \"thickness\", \"value_um\": 0.5, \"min_um\": null, \"max_um\": null, "
            "\"result\": \"ok\"}\n]\n");
}

TEST_F(MeasureCliTest, BrokenLimitLogsAnErrorRunsEveryStepAndExitsFour) {
  const auto r = Measure(
      "height -name top -at 7,2.5 -steps all -max 0.8\n"
      "thickness -name field -layer oxide -at 7,2.5 -min 0.1\n");
  // The limit is already broken after step 2, yet the later steps and measurements still follow.
  // Exit code 4 sets this apart from a faulty file, which gives 1.
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("Measured top after step 2: 1 um\n"
                       "ERROR: top after step 2 is 1 um, above the maximum of 0.8 um\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Measured field after step 5: 0 um\n"
                       "ERROR: field after step 5 is 0 um, below the minimum of 0.1 um\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("All process steps completed"), std::string::npos);
  const std::string csv = Read("out/measurements.csv");
  // The result column names the side that was broken: high for a value above its maximum, low for
  // one below its minimum.
  EXPECT_NE(csv.find("2,oxide deposition,top,height,1,,0.8,high\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("5,line_strip photoresist strip,field,thickness,0,0.1,,low\n"), std::string::npos);
}

TEST_F(MeasureCliTest, FaultsOfTheFileStopTheRunBeforeItsFirstStep) {
  const auto r = Measure(
      "thickness -name t -layer nitride -at 2,2\n"
      "height -name h -at 11,2 -steps 9\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Error in line 1: The process never makes a layer named nitride\n"
                       "Error in line 2: Point 11,2 of argument -at lies outside the window (x 0 "
                       "to 10, y 0 to 5 um)\n"
                       "Error in line 2: The process has no step 9 (its steps are 1 to 5)\n"
                       "Opening measurement file m.txt failed with error(s) given above\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("EXECUTING PROCESS STEPS"), std::string::npos);
  // Not even the output folder may be made for a run that is refused.
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  const auto missing = RunVorlen("measure layout.gds process.txt none.txt --out out", dir_.string());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("Failed to open measurement file: none.txt"), std::string::npos);
}

TEST_F(MeasureCliTest, UsageFaultsAndHelp) {
  // A wrong format and a missing measurement file argument are faults of usage, code 2. A file
  // that is named but cannot be opened gives 1.
  EXPECT_EQ(Measure("height -name h -at 1,1\n", "--format xml").exit_code, 2);
  EXPECT_EQ(RunVorlen("measure layout.gds process.txt", dir_.string()).exit_code, 2);
  const auto help = RunVorlen("measure --help", dir_.string());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("MEASURES"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("4 a measurement outside its limits"), std::string::npos) << help.out;
  // The run and the window take a measurement file too.
  EXPECT_NE(RunVorlen("run --help", dir_.string()).out.find("--measure FILE"), std::string::npos);
  EXPECT_NE(RunVorlen("gui --help", dir_.string()).out.find("--measure FILE"), std::string::npos);
}

TEST_F(MeasureCliTest, RunWithoutPicturesWritesTheTableIntoItsFolder) {
  std::ofstream(dir_ / "m.txt") << "thickness -name field -layer oxide -at 7,2.5 -min 0.1\n"
                                   "thickness -name line -layer oxide -at 2.5,2.5\n";
  const auto r = RunVorlen("run layout.gds process.txt --no-images --measure m.txt --out out",
                           dir_.string());
  // The broken limit sets the exit code of run just as it does for measure, and --no-images does
  // not keep the table from being written.
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR: field after step 5 is 0 um, below the minimum of 0.1 um\n"
                       "Measured line after step 5: 0.5 um\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Read("out/measurements.csv"),
            "step,title,name,kind,value_um,min_um,max_um,result\n"
            "5,line_strip photoresist strip,field,thickness,0,0.1,,low\n"
            "5,line_strip photoresist strip,line,thickness,0.5,,,ok\n");

  std::ofstream(dir_ / "m.txt") << "thickness -name t -layer oxide -at 2,2 -steps 6\n";
  const auto faulty = RunVorlen("run layout.gds process.txt --no-images --measure m.txt --out out2",
                                dir_.string());
  EXPECT_EQ(faulty.exit_code, 1);
  EXPECT_NE(faulty.out.find("Error in line 1: The process has no step 6 (its steps are 1 to 5)"),
            std::string::npos);
  EXPECT_EQ(faulty.out.find("EXECUTING PROCESS STEPS"), std::string::npos);
  // Only the table is ruled out here, not its folder.
  EXPECT_FALSE(fs::exists(dir_ / "out2" / "measurements.csv"));
}

TEST_F(MeasureCliTest, WatchMeasuresTheStepsItRanAgainAndTheChangedMeasurements) {
  const std::string measurements =
      "thickness -name line -layer oxide -at 2.5,2.5 -steps all\n"
      "step -name line_height -from 7,2.5 -to 2.5,2.5\n";
  std::ofstream(dir_ / "m.txt") << measurements;
  Start("layout.gds process.txt --no-images --measure m.txt --out out --watch");
  ASSERT_TRUE(WaitForLog("measurements saved", 1)) << Read("log.txt") << Read("err.txt");
  // This line goes to standard error, which the wait on log.txt does not cover. Waiting up to 10
  // seconds for it makes sure the watch is on before a file is changed.
  for (int i = 0; i < 200 && Read("err.txt").find("watching") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(Read("err.txt").find("watching process.txt, layout.gds and m.txt"), std::string::npos);
  // line is taken after each of the 5 steps and line_height once after the last: 5 + 1 = 6.
  EXPECT_EQ(Count("Measured "), 6);

  // A limit on the step height and a new measurement: no step runs, only those two are taken.
  SaveByRename("m.txt", "thickness -name line -layer oxide -at 2.5,2.5 -steps all\n"
                        "step -name line_height -from 7,2.5 -to 2.5,2.5 -max 0.4\n"
                        "height -name top -at 7,2.5 -steps 2\n");
  ASSERT_TRUE(WaitForLog("measurements saved", 2)) << Read("log.txt");
  // line is unchanged, so its five values are kept and not logged again. The table still holds
  // everything: 5 of line, 1 of line_height and 1 of top make 7. The new values are logged by
  // step, so top comes first although it stands last in the file.
  EXPECT_EQ(LogAfterLast("Successfully read measurement file"),
            "Successfully read measurement file \"m.txt\"\n"
            "No step changed\n"
            "Measured top after step 2: 1 um\n"
            "Measured line_height after step 5: 0.5 um\n"
            "ERROR: line_height after step 5 is 0.5 um, above the maximum of 0.4 um\n"
            "7 measurements saved to \"out/measurements.csv\"\n");

  // The etch (step 4) goes deeper: steps 4 and 5 run again and only they are measured.
  std::string process = kProcess;
  // The 10 is the length of "-depth 600". Etching 300 nm of the 500 nm film leaves 0.2 um beside
  // the line, so the step height becomes 0.5 - 0.2 = 0.3 um, which is now within the maximum of
  // 0.4.
  process.replace(process.find("-depth 600"), 10, "-depth 300");
  SaveByRename("process.txt", process);
  ASSERT_TRUE(WaitForLog("measurements saved", 3)) << Read("log.txt");
  const std::string rerun = LogAfterLast("Steps 1 to 3 unchanged");
  // Counted over the whole log: the one line is from the first round, so step 2 was not measured
  // again.
  EXPECT_EQ(Count("Measured line after step 2"), 1);
  EXPECT_NE(rerun.find("Measured line after step 4: 0.5 um\n"), std::string::npos) << rerun;
  EXPECT_NE(rerun.find("Measured line_height after step 5: 0.3 um\n"), std::string::npos) << rerun;
  EXPECT_EQ(rerun.find("after step 3"), std::string::npos) << rerun;
  EXPECT_EQ(rerun.find("ERROR"), std::string::npos) << rerun;
  const std::string csv = Read("out/measurements.csv");
  // top was not measured in this round; its earlier value is carried into the new table.
  EXPECT_NE(csv.find("2,oxide deposition,top,height,1,,,ok\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("5,line_strip photoresist strip,line_height,step,0.3,,0.4,ok\n"),
            std::string::npos)
      << csv;

  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // The child has been waited for and its id may now go to another process, so TearDown must not
  // signal it.
  pid_ = -1;
  // The exit code means something only if the process ended by itself, hence WIFEXITED first.
  // SIGTERM ends a watch with 0, as a normal end.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The language reference's worked example: its measurement file is the example's, and the
// table it shows is the one the example gives.
TEST_F(MeasureCliTest, TheReferencesWorkedExampleIsWhatTheExampleGives) {
  const fs::path example = fs::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";
  std::stringstream doc_text, file_text;
  doc_text << std::ifstream(fs::path(VORLEN_SOURCE_DIR) / "docs" / "process-language.md").rdbuf();
  file_text << std::ifstream(example / "measurements.txt").rdbuf();
  const std::string doc = doc_text.str();
  // The chapter shows the file's lines after its opening comment, indented.
  std::istringstream file_lines(file_text.str());
  // Stays true until the first empty line, so the comment block at the top of the file is not
  // looked for in the chapter.
  bool opening = true;
  for (std::string line; std::getline(file_lines, line);) {
    if (line.empty()) opening = false;
    if (opening || line.empty()) continue;
    // Each line is looked for by itself with its four-space indent, so the order of the lines is
    // not checked.
    EXPECT_NE(doc.find("    " + line + "\n"), std::string::npos) << line;
  }
  const std::string start = "and writes `measured/measurements.csv`:\n\n";
  const std::size_t at = doc.find(start);
  // Without the sentence there is no table to cut out, and at + start.size() would point nowhere
  // useful, so the test has to end here.
  ASSERT_NE(at, std::string::npos);
  std::string shown;
  std::istringstream block(doc.substr(at + start.size()));
  // rfind from position 0 tests for a prefix. The table ends at the first line that is not
  // indented by four spaces.
  for (std::string line; std::getline(block, line) && line.rfind("    ", 0) == 0;) {
    shown += line.substr(4) + "\n";
  }

  const auto r = RunVorlen("measure '" + (example / "layout.gds").string() + "' '" +
                               (example / "process.txt").string() + "' '" +
                               (example / "measurements.txt").string() + "' --out measured",
                           dir_.string());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The document's table must match the program's output byte for byte, so a change in either one
  // that alters a value shows up here.
  EXPECT_EQ(Read("measured/measurements.csv"), shown);
}

}  // namespace
}  // namespace vorlen
