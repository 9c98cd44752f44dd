// `vorlen check` as a user runs it: the fault lines on standard output, the closing line
// of the structure setup, and the exit code.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include "support/gds_writer.h"
#include "support/run_cli.h"

#include "base/platform.h"

namespace vorlen {
namespace {

using testing::RunVorlen;

// The tests share one pattern: write input files into a folder of the test's own, run the program
// there so that bare names such as good.txt resolve, and compare exit code, standard output and
// standard error. The folder name joins the process id and the test name, so tests running at the
// same time do not meet in one folder.
class CheckCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlen_check_" + std::to_string(ProcessId()) + "_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
    // The program takes its colour table from this folder, and it holds just beige in lower case.
    // A process file that names another colour, or beige in another case, gets a fault.
    Write("colors.txt", "# test colours\nbeige x 245, 245, 220\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the line ends as written. Opening truncates, so a second Write of a name
    // replaces the file, and the temporary stream is closed at the end of the statement, before
    // the program can read it.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

TEST_F(CheckCliTest, GoodFileSucceeds) {
  Write("good.txt",
        "settings -version 4 -N 400 -legend\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell TOP\n"
        "deposition -name ox -type oxide -thickness 200 -scolor beige\n");
  const auto r = RunVorlen("check good.txt", dir_.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully read process file \"good.txt\"\n");
}

TEST_F(CheckCliTest, FaultsArePrintedWithTheirLinesAndExitOne) {
  Write("bad.txt",
        "# comment\nsettings -version 4\ngds -cell TOP\n"
        "deposition -name ox -type oxide -thickness 200 -scolor Beige\n");
  const auto r = RunVorlen("check bad.txt", dir_.string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "Error in line 4: Color name is not a recognized X11 color\n"
            "Error in line 4: Missing gds, location, or settings command\n"
            "Opening process file bad.txt failed with error(s) given above\n");
}

TEST_F(CheckCliTest, MissingAndEmptyFiles) {
  Write("empty.txt", "");
  auto r = RunVorlen("check empty.txt", dir_.string());
  EXPECT_EQ(r.exit_code, 1);
  // With no line to point at, the same fault is printed without a number.
  EXPECT_EQ(r.out,
            "Error: Missing gds, location, or settings command\n"
            "Opening process file empty.txt failed with error(s) given above\n");
  // A file that cannot be opened still gets the closing line and exit code 1, like a file with
  // faults.
  r = RunVorlen("check nowhere.txt", dir_.string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "Failed to open process file: nowhere.txt\n"
            "Opening process file nowhere.txt failed with error(s) given above\n");
}

TEST_F(CheckCliTest, BrokenColorFileIsASystemFault) {
  Write("good.txt", "settings -version 4\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell TOP\n");
  // Replaces the table of SetUp with a line lacking the x between name and numbers. The process
  // file itself is good, so the exit code 3 and the message on standard error come from the table
  // alone.
  Write("colors.txt", "beige 245, 245, 220\n");
  const auto r = RunVorlen("check good.txt", dir_.string());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Could not load color file or color file contains errors. Redo installation.\n");
}

// The copy has to overwrite because SetUp has already written a colors.txt; without that option
// copy_file throws on an existing target.
TEST_F(CheckCliTest, ShippedExamplesReadCleanly) {
  // The examples name their colours from the installed table.
  std::filesystem::copy_file(std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt",
                             dir_ / "colors.txt",
                             std::filesystem::copy_options::overwrite_existing);
  const auto examples = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples";
  if (!std::filesystem::is_directory(examples)) GTEST_SKIP() << "no examples folder";
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    const auto process = entry.path() / "process.txt";
    // An entry without a process.txt is passed over, which also covers plain files lying in the
    // examples folder.
    if (!std::filesystem::is_regular_file(process)) continue;
    SCOPED_TRACE(process.string());
    // The quotes keep a path with spaces in one argument. The working folder stays dir_, so the
    // copied table is the one read.
    const auto r = RunVorlen("check '" + process.string() + "'", dir_.string());
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
}

// --set replaces a value as if the file said it: the reader's checks judge it and its
// faults name the override; its form is a usage matter.
TEST_F(CheckCliTest, OverridesAreReadAsTheFileWouldBe) {
  // The first step written in the file is step 2, as the substrate is step 1. So ox is 2, mask is
  // 3 and beam_etch is 4, and the settings, location and gds lines take no number.
  Write("p.txt",
        "settings -version 4 -N 400\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell TOP\n"
        "deposition -name ox -type oxide -thickness 200 -scolor beige\n"
        "photo -name mask -mask_id 1 -type 0 -res 0 -thickness 1000\n"
        "etch -name beam_etch -targets oxide -depth 100 -iso 0\n");
  struct Case {
    const char* args;
    int exit_code;
    std::string out;
  };
  // An override may name a step, one of the setup commands or a step number. A name must match in
  // full: beam does not find beam_etch. A value out of range is a fault, but a too small -sc is
  // only raised with a warning and exits 0. The last case has no name.argument=value form, so it
  // ends with 2 and prints nothing on standard output.
  const Case cases[] = {
      {"--set beam_etch.depth=1200 --set settings.N=800", 0,
       "Successfully read process file \"p.txt\"\n"},
      {"--set beam_etch.depth=abc", 1,
       "Error in --set beam_etch.depth=abc: No decimal number found reading -depth argument\n"
       "Opening process file p.txt failed with error(s) given above\n"},
      {"--set settings.N=100", 1,
       "Error in --set settings.N=100: Value of -N argument needs to be between 200 and 2000\n"
       "Opening process file p.txt failed with error(s) given above\n"},
      {"--set ox.sc=0.01", 0,
       "WARNING: -sc 0.01 in --set ox.sc=0.01 is below 0.1; 0.1 is used\n"
       "Successfully read process file \"p.txt\"\n"},
      {"--set beam.depth=1", 1,
       "Error in --set beam.depth=1: no step is named beam; the names are ox, mask, beam_etch, "
       "settings, location, gds and the step numbers 2 to 4\n"
       "Opening process file p.txt failed with error(s) given above\n"},
      {"--set 4.deep=1", 1,
       "Error in --set 4.deep=1: step 4 (etch) has no argument -deep; its arguments are -name, "
       "-targets, -depth and -iso\n"
       "Opening process file p.txt failed with error(s) given above\n"},
      {"--set depth", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = RunVorlen(std::string("check p.txt ") + c.args, dir_.string());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// A photo step whose mask no polygon of the window carries (another layer or datatype, or
// polygons only outside the window) runs on an empty mask: the check says so; the run's own
// log stays as it is (an empty mask is a mask like any other there).
TEST_F(CheckCliTest, AMaskWithoutPolygonsInTheWindowIsWarnedOf) {
  // Coordinates are in nanometres and the window in micrometres: 2000 to 6000 is 2 to 6 um, inside
  // the 10 um window, while 50000 is 50 um.
  testing::GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("TOP");
  w.Rectangle(1, 2000, 2000, 6000, 6000);
  // The last argument is the datatype, 5 here. The mask 2 therefore finds this polygon, since a
  // bare layer number takes any datatype, while 2/0 does not. The first point is repeated to close
  // the outline.
  w.Boundary(2, {{3000, 3000}, {9000, 3000}, {9000, 8000}, {3000, 3000}}, 5);
  w.Rectangle(4, 50000, 50000, 60000, 60000);  // far outside the window
  w.EndStructure();
  w.EndLibrary();
  w.WriteFile(dir_ / "layout.gds");
  const struct {
    const char* mask;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"1", nullptr},
      {"1/0", nullptr},
      {"2", nullptr},
      {"2/5", nullptr},
      {"3", "WARNING: step 3 m photo: the window holds no polygon of mask 3\n"},
      {"2/0", "WARNING: step 3 m photo: the window holds no polygon of mask 2/0\n"},
      {"4", "WARNING: step 3 m photo: the window holds no polygon of mask 4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    Write("p.txt", std::string("settings -version 4 -N 200\nlocation -x 0 -y 0 -dx 10 -dy 10\n"
                               "gds -cell TOP\n"
                               "deposition -name ox -type oxide -thickness 200 -scolor beige\n"
                               "photo -name m -mask_id ") +
                       c.mask + " -type 1 -res 0 -thickness 1000\n");
    const auto r = RunVorlen("check p.txt --gds layout.gds", dir_.string());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Even a warned case exits 0 above, so the text is the only sign of it. The run is tried just
    // for the warned masks, where a warning could leak into its log.
    if (c.warning == nullptr) {
      EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
      const auto run = RunVorlen("run layout.gds p.txt --no-images", dir_.string());
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
    }
  }
}

// A number outside an option's range is a usage fault that gives the range in words.
TEST_F(CheckCliTest, OptionRangesAreSaidAsAPersonWouldSayThem) {
  Write("p.txt", "settings -version 4\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell TOP\n");
  struct Case {
    const char* args;
    const char* message;
  };
  // --threads is tried after and before the subcommand. Zero is within its range but not within
  // that of --zscale, which must be above 0. No a.gds is written, so the option has to be judged
  // before the files are opened.
  const Case cases[] = {
      {"check p.txt --threads -1", "--threads: Value -1 not in range: 0 or more\n"},
      {"--threads -3 check p.txt", "--threads: Value -3 not in range: 0 or more\n"},
      {"section a.gds p.txt --line 0,1,2,1 --zscale 0", "--zscale: Value 0 not in range: above 0\n"},
      {"section a.gds p.txt --line 0,1,2,1 --zscale -inf",
       "--zscale: Value -inf not in range: above 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = RunVorlen(c.args, dir_.string());
    EXPECT_EQ(r.exit_code, 2);
    // Only the first line is compared, so more text may follow it. Without a line end, find gives
    // npos, adding 1 wraps to 0, and the empty string fails the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
  }
}

}  // namespace
}  // namespace vorlen
