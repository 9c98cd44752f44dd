// `vorlen run --export` as a user runs it: which files of which steps land where, and how
// a folder that cannot be written ends the run.

#include "support/run_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "run_folder.h"

namespace vorlen {
namespace {

using testing::RunVorlen;

// Four steps: the substrate, a film, a resist over half of it and its strip.
const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "deposition -name film -type oxide -thickness 300 -sc 1.0 -scolor blue\n"
    "photo -name mask/1 -mask_id 1 -type 1 -res 0.5 -taper 80 -thickness 500\n"
    "strip -name mask_strip\n";

// Each test runs the four-step process in a fresh folder and compares the whole listing of the
// export folder, so a surplus file fails a test just as a missing one does. The settings, location
// and gds lines make no step of their own: the substrate is step 1 and the strip is step 4.
class ExportCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeRunFolder(std::string("vorlen_export_cli_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dir_ / "process.txt") << kProcess;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every file and folder below `folder`, relative to it.
  std::set<std::string> Listing(const std::filesystem::path& folder) const {
    std::set<std::string> names;
    // Folders are listed as well as their contents, so an STL export yields both "004 mask_strip
    // photoresist strip" and "004 mask_strip photoresist strip/1 film.stl". The set makes the
    // order of the directory walk irrelevant. A missing folder makes the iterator throw, which
    // fails the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      names.insert(std::filesystem::relative(entry.path(), folder).string());
    }
    return names;
  }

  testing::CliResult Run(const std::string& options) const {
    return RunVorlen("run layout.gds process.txt " + options, dir_.string());
  }

  std::filesystem::path dir_;
};

TEST_F(ExportCliTest, WritesAGlbOfEveryStepByDefault) {
  const auto r = Run("--no-images --export out");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The slash in the step name mask/1 has to become an underscore, or the file would land in a
  // subfolder.
  EXPECT_EQ(Listing(dir_ / "out"),
            (std::set<std::string>{"001 Substrate.glb", "002 film deposition.glb",
                                   "003 mask_1 photo.glb", "004 mask_strip photoresist strip.glb"}));
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

TEST_F(ExportCliTest, WritesTheChosenFormatsOfTheChosenSteps) {
  // STL gives a folder per step with one file per layer, while GLB and VTI give one file per step.
  // After the strip no resist is left, so step 4 has just the files 0 and 1. The list 3,1 shows
  // that steps may be named out of order.
  const struct {
    const char* options;
    std::set<std::string> files;
  } cases[] = {
      {"--export-format stl,vti --export-steps last",
       {"004 mask_strip photoresist strip.vti", "004 mask_strip photoresist strip",
        "004 mask_strip photoresist strip/0 SUBSTRATE.stl",
        "004 mask_strip photoresist strip/1 film.stl"}},
      {"--export-format vti --export-steps 3,1",
       {"001 Substrate.vti", "003 mask_1 photo.vti"}},
      {"--export-format glb,vti --export-steps 2", {"002 film deposition.glb", "002 film deposition.vti"}},
  };
  for (const auto& c : cases) {
    // Files of the previous case would otherwise show up in this listing.
    std::filesystem::remove_all(dir_ / "out");
    const auto r = Run(std::string("--no-images --export out ") + c.options);
    ASSERT_EQ(r.exit_code, 0) << c.options << "\n" << r.out << r.err;
    EXPECT_EQ(Listing(dir_ / "out"), c.files) << c.options;
  }
}

TEST_F(ExportCliTest, SaysWhichListedStepTheRunDidNotHave) {
  // The process has four steps, so 9 matches none. That is only a message on standard error: step
  // 2 is still exported and the exit code stays 0.
  const auto r = Run("--no-images --export out --export-format vti --export-steps 2,9");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"002 film deposition.vti"}));
  EXPECT_NE(r.err.find("the run has no step 9"), std::string::npos) << r.err;
}

TEST_F(ExportCliTest, WrongListsAreUsageFaults) {
  // In turn: an unknown format, an empty entry at the end, a step below 1, a word other than
  // "last", and an empty entry in the middle.
  for (const char* options : {"--export-format obj", "--export-format glb,", "--export-steps 0",
                              "--export-steps first", "--export-steps 1,,2"}) {
    const auto r = Run(std::string("--no-images --export out ") + options);
    EXPECT_EQ(r.exit_code, 2) << options << "\n" << r.err;
    // The missing folder shows that the options are refused before the export creates anything.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out")) << options;
  }
}

TEST_F(ExportCliTest, AFolderThatCannotBeCreatedEndsTheRunWithExitOne) {
  // A path below a regular file cannot be created whatever the user's permissions, so this also
  // fails for root, where a read-only folder would not.
  std::ofstream(dir_ / "blocker") << "a file, not a folder";
  const auto r = Run("--no-images --export blocker/out");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR: could not write blocker/out: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("All process steps completed"), std::string::npos) << r.out;
}

TEST_F(ExportCliTest, AFileThatCannotBeWrittenEndsTheRunAndLeavesNoPart) {
  // A folder where the third step's file should go.
  std::filesystem::create_directories(dir_ / "out" / "003 mask_1 photo.glb");
  const auto r = Run("--no-images --export out");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR: could not write out/003 mask_1 photo.glb: "), std::string::npos)
      << r.out;
  // Steps 1 and 2 keep their finished files, and the third name is the folder made above. No
  // temporary file remains, and step 4 was never exported.
  EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"001 Substrate.glb", "002 film deposition.glb",
                                                           "003 mask_1 photo.glb"}));
}

TEST_F(ExportCliTest, ExportsBesideThePictures) {
  const auto r = Run("--format png --out pictures --export out --export-steps last");
  // Pictures need graphics, which a build machine may lack; exit code 3 then skips the test.
  if (r.exit_code == 3) GTEST_SKIP() << "no graphics here: " << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"004 mask_strip photoresist strip.glb"}));
  // The export's step list does not limit the pictures: one for each of the four steps, beside a
  // single exported file.
  EXPECT_EQ(Listing(dir_ / "pictures").size(), 4u);
}

}  // namespace
}  // namespace vorlen
