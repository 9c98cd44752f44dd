// Runs whose files do not fit on the disk are refused before their first step: `vorlen
// run` (with its report), `section`, `report`, `measure` and `sweep` with the free space given through
// VORLEN_DISK_FREE_BYTES.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/platform.h"
#include "support/gds_writer.h"
#include "support/run_cli.h"

namespace vorlen {
namespace {

using testing::RunVorlen;
namespace fs = std::filesystem;

const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "deposition -name oxide -type ox -thickness 500 -sc 1.0 -color 200 0 0 100\n"
    "photo -name line -mask_id 1 -type 1 -res 0.2 -taper 90 -thickness 1000\n"
    "etch -name line_etch -targets ox -depth 600 -iso 0\n"
    "strip -name line_strip\n"
    "dump\n";

class OutputSpaceCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vorlen_output_space_" + std::to_string(ProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "colors.txt") << "beige x 245, 245, 220\n";
    testing::GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("TOP");
    w.Rectangle(1, 1000, 1000, 4000, 4000);
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir_ / "layout.gds");
    std::ofstream(dir_ / "process.txt") << kProcess;
    std::ofstream(dir_ / "measures.txt") << "thickness -name film -layer oxide -at 2,2.5\n";
  }
  void TearDown() override {
    SetEnvironment("VORLEN_DISK_FREE_BYTES", nullptr);
    fs::remove_all(dir_);
  }
  bool Empty(const fs::path& folder) const {
    return !fs::exists(dir_ / folder) || fs::is_empty(dir_ / folder);
  }
  fs::path dir_;
};

TEST_F(OutputSpaceCliTest, RefusesARunWhoseFilesDoNotFitAndRunsOneThatDoes) {
  struct Case {
    const char* command;
    const char* free;
    int exit_code;
    const char* logged;  // a line of the log
  };
  const Case cases[] = {
      {"run layout.gds process.txt --no-images --export exp --export-format stl,vti", "1000", 1,
       "but the disk has 0.0000010 GB free"},
      // The dump alone: 200 x 101 nodes of two layers at most, written beside the old one.
      {"run layout.gds process.txt --no-images", "1000", 1,
       "ERROR: the outputs need about 0.0097 GB but the disk has 0.0000010 GB free"},
      {"section layout.gds process.txt --line 0,2.5,10,2.5 --out sec --format csv", "1000", 1,
       "but the disk has 0.0000010 GB free"},
      // Over a gigabyte the estimate is logged before the refusal.
      {"run layout.gds process.txt --no-images --set settings.N=2000 --export exp "
       "--export-format glb,stl,vti",
       "1e9", 1, "The outputs will take about "},
      {"report layout.gds process.txt --no-images --out sec --line 0,2.5,10,2.5 --steps all",
       "1000", 1, "but the disk has 0.0000010 GB free"},
      {"measure layout.gds process.txt measures.txt --out sec", "1000", 1,
       "ERROR: the outputs need about 0.0097 GB but the disk has 0.0000010 GB free"},
      // The dump (0.0097 GB) fits in 10 MB, not with the report's 3-D view of the last step.
      {"run layout.gds process.txt --no-images --report rep", "1e7", 1,
       "ERROR: the outputs need about 0.010 GB but the disk has 0.010 GB free"},
      {"run layout.gds process.txt --no-images", "1e7", 0, "Executing line_strip photoresist strip ..."},
      // Each variant's folder holds its own files (and its dump).
      {"sweep layout.gds process.txt --vary line_etch.depth=500,600 --out swp", "1e7", 1,
       "ERROR: the outputs need about 0.019 GB but the disk has 0.010 GB free"},
      {"sweep layout.gds process.txt --vary line_etch.depth=500,600 --out swp --export stl "
       "--export-steps all",
       "2e7", 1, "but the disk has 0.020 GB free"},
      {"run layout.gds process.txt --no-images --export exp --export-format stl", "1e12", 0,
       "Executing line_strip photoresist strip ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(dir_ / "exp");
    fs::remove_all(dir_ / "sec");
    fs::remove_all(dir_ / "rep");
    fs::remove_all(dir_ / "swp");
    fs::remove(dir_ / "VertexData.txt");
    SetEnvironment("VORLEN_DISK_FREE_BYTES", c.free);
    const auto r = RunVorlen(c.command, dir_.string());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.logged), std::string::npos) << r.out;
    if (c.exit_code == 0) {
      if (std::string(c.command).find("--export") != std::string::npos) {
        EXPECT_FALSE(Empty("exp"));
      }
      EXPECT_TRUE(fs::exists(dir_ / "VertexData.txt"));
      continue;
    }
    // Nothing ran, nothing was written.
    EXPECT_EQ(r.out.find("Executing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: the outputs need about "), std::string::npos) << r.out;
    EXPECT_TRUE(Empty("exp"));
    EXPECT_TRUE(Empty("sec"));
    EXPECT_TRUE(Empty("rep"));
    EXPECT_TRUE(Empty("swp"));
    EXPECT_FALSE(fs::exists(dir_ / "VertexData.txt"));
  }
}

}  // namespace
}  // namespace vorlen
