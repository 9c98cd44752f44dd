// `vorlen cells` as a user runs it.

#include <filesystem>
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "base/version.h"
#include "support/gds_writer.h"
#include "support/run_cli.h"

#include "base/platform.h"

namespace vorlen {
namespace {

// Gives each test a folder of its own under the system's temporary directory and removes it with
// its contents afterwards. The process id and the test name in the folder's name keep test
// programs that run at the same time apart.
class CellsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlen_cells_" + std::to_string(ProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes the layout into the test's folder and returns the full path for use on the command
  // line.
  std::string Write(const std::string& name, const testing::GdsWriter& w) {
    const auto path = dir_ / name;
    w.WriteFile(path);
    return path.string();
  }
  std::filesystem::path dir_;
};

// Compares the report word for word up to the load time, and checks only the form of the time, as
// its value differs from run to run.
TEST_F(CellsCliTest, PrintsTheLoadCommandsLines) {
  testing::GdsWriter w;
  w.BeginLibrary().BeginStructure("leaf").Rectangle(1, 0, 0, 10, 20).EndStructure();
  // Three columns over 300 and two rows over 200 put the copies 100 apart both ways. With the leaf
  // at 10 by 20, the top cell measures 2 * 100 + 10 = 210 by 1 * 100 + 20 = 120.
  w.BeginStructure("top").Aref("leaf", 3, 2, {0, 0}, {300, 0}, {0, 200}).EndStructure();
  w.EndLibrary();
  // The space in the file name checks that a quoted path arrives in one piece.
  const std::string path = Write("two cells.gds", w);
  const auto r = testing::RunVorlen("cells '" + path + "'");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string timing = "GDS database finished loading in ";
  const std::string expected_head =
      "--- Handling \"Load GDS\" command ---\n"
      "Loading GDS database " + path + " and calculating cell sizes\n"
      "\n"
      "CELLS IN DATABASE (database units):\n"
      "--> \"leaf\" with size dx = 10 by dy = 20\n"
      "--> \"top\" with size dx = 210 by dy = 120\n"
      "\n" + timing;
  // Has to stop the test on a mismatch, because the rest of the output is cut off at this length
  // below.
  ASSERT_EQ(r.out.substr(0, expected_head.size()), expected_head) << r.out;
  // The seconds with three decimals, then " s" and the end of the output.
  const std::string seconds = r.out.substr(expected_head.size());
  const std::size_t dot = seconds.find('.');
  ASSERT_NE(dot, std::string::npos) << seconds;
  // In 0.012 s the dot is at index 1, so the unit must begin at index 5, right after three
  // decimals.
  EXPECT_EQ(seconds.substr(dot + 4), " s\n") << seconds;
  EXPECT_TRUE(std::all_of(seconds.begin(), seconds.begin() + dot, ::isdigit)) << seconds;
  EXPECT_TRUE(std::all_of(seconds.begin() + dot + 1, seconds.begin() + dot + 4, ::isdigit)) << seconds;
}

// Each way to fail must give exit code 1, still print the heading first, and end with the code and
// its explanation.
TEST_F(CellsCliTest, FailedLoadsExitWithOne) {
  testing::GdsWriter w;
  // The reference names a structure that is not written to the file, which is what error 29
  // reports.
  w.BeginLibrary().BeginStructure("top").Sref("gone", {0, 0}).EndStructure().EndLibrary();
  const std::string path = Write("bad.gds", w);
  struct Case {
    std::string file;
    std::string last_line;
  };
  // The code's line, then what it means.
  for (const Case& c :
       {Case{path, "Loading GDS database failed with error 29\nError 29 means: an SREF or AREF "
                   "names a structure that the file does not contain"},
        Case{(dir_ / "missing.gds").string(),
             "Loading GDS database failed with error 2\nError 2 means: the file cannot be "
             "opened or read\nThere is no file " + (dir_ / "missing.gds").string()},
        Case{dir_.string(), "Loading GDS database failed with error 2\nError 2 means: the file "
                            "cannot be opened or read\n" + dir_.string() + " is a folder, not a file"}}) {
    const auto r = testing::RunVorlen("cells '" + c.file + "'");
    EXPECT_EQ(r.exit_code, 1) << c.file;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "--- Handling \"Load GDS\" command ---");
    // Guards the subtraction below: the sizes are unsigned, so a shorter output would wrap around
    // to a huge start position.
    ASSERT_GE(r.out.size(), c.last_line.size() + 1);
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size() - 1), c.last_line + "\n") << r.out;
  }
}

TEST_F(CellsCliTest, UsageFaultsAreNotLoadFaults) {
  // A missing argument gives 2, which lets scripts tell a wrong command line from a layout that
  // failed to load with 1.
  EXPECT_EQ(testing::RunVorlen("cells").exit_code, 2);
  const auto help = testing::RunVorlen("cells --help");
  EXPECT_EQ(help.exit_code, 0);
  // Searches both streams together, so the test does not depend on which one the help is written
  // to.
  EXPECT_NE((help.out + help.err).find("LAYOUT"), std::string::npos);
  // The version is the build's, from its one place.
  const auto version = testing::RunVorlen("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("Vorlen ") + kVorlenVersion + "\n");
}

// --layers lists the layer/datatype pairs of each cell after the report: what -mask_id L/D
// takes, found without another program.
TEST_F(CellsCliTest, LayersListsEachPairWithItsCounts) {
  testing::GdsWriter w;
  w.BeginLibrary().BeginStructure("leaf");
  // The last argument is the datatype, so the leaf has one polygon on 66/20 and two on 66/44.
  w.Boundary(66, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 20);
  w.Boundary(66, {{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}}, 44);
  w.Boundary(66, {{40, 0}, {50, 0}, {50, 10}, {40, 10}, {40, 0}}, 44);
  w.EndStructure();
  w.BeginStructure("top").Rectangle(5, 0, 0, 1, 1);
  // The array places the leaf 3 * 2 = 6 times, so the top cell counts 1 * 6 = 6 polygons on 66/20
  // and 2 * 6 = 12 on 66/44, none of them its own.
  w.Aref("leaf", 3, 2, {0, 0}, {300, 0}, {0, 200}).EndStructure();
  // A cell without polygons must still be listed, with a line that says so.
  w.BeginStructure("void").EndStructure();
  w.EndLibrary();
  const std::string path = Write("pdk.gds", w);
  const auto r = testing::RunVorlen("cells '" + path + "' --layers");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string expected =
      "LAYERS OF EACH CELL (layer/datatype: polygons of the cell, and with the cells it "
      "places):\n"
      "--> \"leaf\"\n"
      "    66/20: 1 own, 1 in all\n"
      "    66/44: 2 own, 2 in all\n"
      "--> \"top\"\n"
      "    5/0: 1 own, 1 in all\n"
      "    66/20: 0 own, 6 in all\n"
      "    66/44: 0 own, 12 in all\n"
      "--> \"void\"\n"
      "    no polygons\n";
  ASSERT_GE(r.out.size(), expected.size());
  // Only the end of the output is compared, since the load report before it contains a time that
  // varies.
  EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected) << r.out;
  // Without the flag the report ends with the load.
  EXPECT_EQ(testing::RunVorlen("cells '" + path + "'").out.find("LAYERS"), std::string::npos);
}

}  // namespace
}  // namespace vorlen
