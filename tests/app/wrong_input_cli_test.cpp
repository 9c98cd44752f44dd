// The commands given what users get wrong: options that mean nothing without another one,
// an output folder that is a file, a folder where a file belongs. Each is refused with a
// message that says what is wrong, before any step runs, and never by a crash.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "run_folder.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

using testing::RunVorlen;
namespace fs = std::filesystem;

const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 5 -dy 4\n"
    "gds -cell TOP\n"
    "deposition -name film -type ox -thickness 300 -sc 1.0 -scolor beige\n"
    "etch -name thin -targets ox -depth 100 -iso 0\n";

const char kMeasures[] = "thickness -name film_t -layer film -at 2,2\n";

// A command and what it must say about its fault.
struct Case {
  const char* args;
  const char* said;
};

class WrongInputCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder(
        std::string("vorlen_wrong_input_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dir_ / "process.txt", std::ios::binary) << kProcess;
    std::ofstream(dir_ / "m.txt", std::ios::binary) << kMeasures;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each case ends with exit_code and says its text (on standard error for a usage fault,
  // else in the log) before any step ran, leaving no folder x.
  template <std::size_t N>
  void ExpectRefused(const Case (&cases)[N], int exit_code) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      const auto r = RunVorlen(c.args, dir_.string());
      EXPECT_EQ(r.exit_code, exit_code) << r.out << r.err;
      EXPECT_NE((exit_code == 2 ? r.err : r.out).find(c.said), std::string::npos) << r.out << r.err;
      EXPECT_EQ(r.out.find("Executing"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir_ / "x"));
    }
  }

  fs::path dir_;
};

TEST_F(WrongInputCliTest, OptionsThatBelongToAnotherAreUsageFaults) {
  const Case cases[] = {
      {"run layout.gds process.txt --no-images --export-format stl", "--export-format requires --export"},
      {"run layout.gds process.txt --no-images --export-steps last", "--export-steps requires --export"},
      {"run layout.gds process.txt --no-images --export-mesh simplified",
       "--export-mesh requires --export"},
      {"run layout.gds process.txt --no-images --history-memory 64", "--history-memory requires --watch"},
      {"run layout.gds process.txt --no-images --format png", "--format excludes --no-images"},
      {"run layout.gds process.txt --no-images --width 640", "excludes"},
      {"run layout.gds process.txt --no-images --view 0,30,1", "excludes"},
      {"report layout.gds process.txt --no-images --width 640 --out x", "excludes"},
      {"sweep layout.gds process.txt --vary thin.depth=50,100 --out x --export-steps all",
       "--export-steps requires --export"},
      {"sweep layout.gds process.txt --vary thin.depth=50,100 --out x --jobs 2",
       "--jobs J goes with --plan, --job K or --collect"},
      {"sweep layout.gds process.txt --vary thin.depth=50,100 --out x --plan --report",
       "--report goes with the sweep in one process or with --collect"},
  };
  ExpectRefused(cases, 2);
}

TEST_F(WrongInputCliTest, AnOutputFolderThatIsAFileIsRefusedBeforeTheFirstStep) {
  std::ofstream(dir_ / "taken", std::ios::binary) << "a file, not a folder";
  const Case cases[] = {
      {"run layout.gds process.txt --no-images --measure m.txt --out taken",
       "ERROR: Could not create output folder \"taken\": it is a file, not a folder\n"},
      {"run layout.gds process.txt --no-images --export taken/in", "ERROR: could not write taken/in: "},
      {"run layout.gds process.txt --no-images --report taken", "ERROR: Could not create output folder \"taken\": "},
      {"section layout.gds process.txt --line 0,2,5,2 --out taken",
       "ERROR: Could not create output folder \"taken\": "},
      {"section layout.gds process.txt --line 0,2,5,2 --out taken/sub",
       "ERROR: Could not create output folder \"taken/sub\": "},
      {"measure layout.gds process.txt m.txt --out taken", "ERROR: Could not create output folder \"taken\": "},
      {"report layout.gds process.txt --no-images --out taken",
       "ERROR: Could not create output folder \"taken\": "},
      {"sweep layout.gds process.txt --vary thin.depth=50,100 --out taken", "ERROR: could not write taken: "},
  };
  // The run that would have been wasted never starts, and the file stays as it was.
  ExpectRefused(cases, 1);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "taken"));
  EXPECT_EQ(fs::file_size(dir_ / "taken"), 20u);
}

TEST_F(WrongInputCliTest, AFolderWhereAFileBelongsIsAFaultOfTheInputs) {
  fs::create_directories(dir_ / "folder.txt");
  const Case cases[] = {
      {"check folder.txt", "Failed to open process file: folder.txt"},
      {"run layout.gds folder.txt --no-images", "Failed to open process file: folder.txt"},
      {"measure layout.gds process.txt folder.txt --out m", "Failed to open measurement file: folder.txt"},
      {"cells folder.txt", "Error 2 means: the file cannot be opened or read"},
      // The sweep reads the whole process and measurement files before the variants.
      {"sweep layout.gds folder.txt --vary thin.depth=50,100 --out x", "Failed to open process file: "},
      {"sweep layout.gds process.txt --measure folder.txt --vary thin.depth=50,100 --out x",
       "Failed to open measurement file: "},
      {"sweep folder.txt process.txt --vary thin.depth=50,100 --out x",
       "Loading GDS database failed with error 2"},
      {"sweep folder.txt process.txt --vary thin.depth=50,100 --out x --plan",
       "Loading GDS database failed with error 2"},
  };
  // A sweep that could not start leaves no folder behind.
  ExpectRefused(cases, 1);
}

// The layout and the process file given the other way round: each says what it was given
// instead of hundreds of faulty lines or a damaged stream.
TEST_F(WrongInputCliTest, TheLayoutAndTheProcessFileTheWrongWayRound) {
  const Case cases[] = {
      {"run process.txt layout.gds --no-images",
       "process.txt holds text, not a GDSII stream: is it a process file?\n"},
      {"cells m.txt", "m.txt holds text, not a GDSII stream: is it a process file?\n"},
      {"check layout.gds", "Error: layout.gds is a GDSII stream, not a process file: is it the layout?\n"
                           "Opening process file layout.gds failed with error(s) given above\n"},
      {"check layout.gds --set thin.depth=5",
       "Error: layout.gds is a GDSII stream, not a process file: is it the layout?\n"},
      {"check process.txt --gds process.txt", "holds text, not a GDSII stream"},
      {"sweep layout.gds layout.gds --vary thin.depth=50,100 --out x",
       "layout.gds is a GDSII stream, not a process file: is it the layout?\n"},
  };
  ExpectRefused(cases, 1);
  // One line, not one per piece of the stream.
  EXPECT_EQ(RunVorlen("check layout.gds", dir_.string()).out,
            "Error: layout.gds is a GDSII stream, not a process file: is it the layout?\n"
            "Opening process file layout.gds failed with error(s) given above\n");
}

}  // namespace
}  // namespace vorlen
