// `vorlen measure` as a user runs it: the log lines, the table it writes, the exit code 4
// of a broken limit, and the faults of the measurement file before any step runs.

#include <gtest/gtest.h>
#include <unistd.h>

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

class MeasureCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorlen_measure_cli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "colors.txt") << "beige x 245, 245, 220\n";
    testing::GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("TOP");
    w.Rectangle(1, 1000, -1000, 4000, 6000);
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir_ / "layout.gds");
    std::ofstream(dir_ / "process.txt") << kProcess;
  }
  void TearDown() override { fs::remove_all(dir_); }

  testing::CliResult Measure(const std::string& measurements, const std::string& args = "--out out") {
    std::ofstream(dir_ / "m.txt") << measurements;
    return RunVorlen("measure layout.gds process.txt m.txt " + args, dir_.string());
  }
  std::string Read(const fs::path& path) const {
    std::ifstream in(dir_ / path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
};

TEST_F(MeasureCliTest, WritesTheTableAndLogsEachValue) {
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
  EXPECT_EQ(Read("out/measurements.csv"),
            "step,title,name,kind,value_um,min_um,max_um,result\n"
            "2,oxide deposition,line,thickness,0.5,,,ok\n"
            "5,line_strip photoresist strip,line,thickness,0.5,,,ok\n"
            "5,line_strip photoresist strip,line_height,step,0.5,0.4,0.6,ok\n");

  const auto json = Measure("thickness -name line -layer oxide -at 2.5,2.5\n", "--out out --format json");
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(Read("out/measurements.json"),
            "[\n  {\"step\": 5, \"title\": \"line_strip photoresist strip\", \"name\": \"line\", "
            "\"kind\": \"thickness\", \"value_um\": 0.5, \"min_um\": null, \"max_um\": null, "
            "\"result\": \"ok\"}\n]\n");
}

TEST_F(MeasureCliTest, BrokenLimitLogsAnErrorRunsEveryStepAndExitsFour) {
  const auto r = Measure(
      "height -name top -at 7,2.5 -steps all -max 0.8\n"
      "thickness -name field -layer oxide -at 7,2.5 -min 0.1\n");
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
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  const auto missing = RunVorlen("measure layout.gds process.txt none.txt --out out", dir_.string());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("Failed to open measurement file: none.txt"), std::string::npos);
}

TEST_F(MeasureCliTest, UsageFaultsAndHelp) {
  EXPECT_EQ(Measure("height -name h -at 1,1\n", "--format xml").exit_code, 2);
  EXPECT_EQ(RunVorlen("measure layout.gds process.txt", dir_.string()).exit_code, 2);
  const auto help = RunVorlen("measure --help", dir_.string());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("MEASURES"), std::string::npos) << help.out;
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
  bool opening = true;
  for (std::string line; std::getline(file_lines, line);) {
    if (line.empty()) opening = false;
    if (opening || line.empty()) continue;
    EXPECT_NE(doc.find("    " + line + "\n"), std::string::npos) << line;
  }
  const std::string start = "and writes `measured/measurements.csv`:\n\n";
  const std::size_t at = doc.find(start);
  ASSERT_NE(at, std::string::npos);
  std::string shown;
  std::istringstream block(doc.substr(at + start.size()));
  for (std::string line; std::getline(block, line) && line.rfind("    ", 0) == 0;) {
    shown += line.substr(4) + "\n";
  }

  const auto r = RunVorlen("measure '" + (example / "layout.gds").string() + "' '" +
                               (example / "process.txt").string() + "' '" +
                               (example / "measurements.txt").string() + "' --out measured",
                           dir_.string());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Read("measured/measurements.csv"), shown);
}

}  // namespace
}  // namespace vorlen
