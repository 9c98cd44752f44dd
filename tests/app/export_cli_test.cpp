// `vorlen run --export` as a user runs it: which files of which steps land where, and how
// a folder that cannot be written ends the run.

#include "support/run_cli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Each test runs the four-step process in a folder from MakeRunFolder, which has to supply
// layout.gds because only process.txt is written here. The tests then compare the whole listing of
// the export folder, so an extra file fails them as surely as a lacking one.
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
    // Folders are listed as entries of their own beside their files. The iterator throws when the
    // folder does not exist, so a caller that is not sure of it must ask first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      // The generic form has forward slashes on every platform, which the expected names rely on.
      names.insert(std::filesystem::relative(entry.path(), folder).generic_string());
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
  // A name is the step number in three digits followed by the step's title. The slash in mask/1
  // becomes an underscore, as it would otherwise start a subfolder.
  EXPECT_EQ(Listing(dir_ / "out"),
            (std::set<std::string>{"001 Substrate.glb", "002 film deposition.glb",
                                   "003 mask_1 photo.glb", "004 mask_strip photoresist strip.glb"}));
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

TEST_F(ExportCliTest, WritesTheChosenFormatsOfTheChosenSteps) {
  // STL gives one folder per step with a file for each solid, so the folder itself appears in the
  // listing; the resist is gone after the strip and has no file. The log counts steps, not files:
  // glb,vti of step 2 writes two files and still reports 1 step. Steps may be named in any order,
  // as in 3,1.
  const struct {
    const char* options;
    std::set<std::string> files;
    const char* logged;
  } cases[] = {
      {"--export-format stl,vti --export-steps last",
       {"004 mask_strip photoresist strip.vti", "004 mask_strip photoresist strip",
        "004 mask_strip photoresist strip/0 SUBSTRATE.stl",
        "004 mask_strip photoresist strip/1 film.stl"},
       "\nExported 1 step to folder \"out\"\n"},
      {"--export-format vti --export-steps 3,1",
       {"001 Substrate.vti", "003 mask_1 photo.vti"}, "\nExported 2 steps to folder \"out\"\n"},
      {"--export-format glb,vti --export-steps 2", {"002 film deposition.glb", "002 film deposition.vti"},
       "\nExported 1 step to folder \"out\"\n"},
  };
  for (const auto& c : cases) {
    // Files of the case before would otherwise show up in this listing.
    std::filesystem::remove_all(dir_ / "out");
    const auto r = Run(std::string("--no-images --export out ") + c.options);
    ASSERT_EQ(r.exit_code, 0) << c.options << "\n" << r.out << r.err;
    EXPECT_EQ(Listing(dir_ / "out"), c.files) << c.options;
    EXPECT_NE(r.out.find(c.logged), std::string::npos) << r.out;
  }
}

// The volume a binary STL file encloses, from its corners (cubic micrometres).
double StlVolume(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double volume = 0.0;
  // A binary STL has an 80-byte header and a 4-byte count, then 50 bytes per triangle. Two
  // triangles make 184 bytes: records start at 84 and 134, and 134 + 50 = 184 is still taken. The
  // bound keeps a cut-off record from being read past the end.
  for (std::size_t at = 84; at + 50 <= bytes.size(); at += 50) {
    float p[9];
    // The 12 bytes skipped are the normal; nine floats for three corners follow. The copy is
    // needed because records are not aligned for floats: the second one's corners start at byte
    // 146.
    std::memcpy(p, bytes.data() + at + 12, sizeof p);
    // Each triangle adds the signed volume of the tetrahedron it forms with the origin. Over a
    // closed surface with consistent winding the parts outside the solid cancel. Corners (1,0,0),
    // (0,1,0) and (0,0,1) give 1/6.
    volume += (double(p[0]) * (double(p[4]) * p[8] - double(p[5]) * p[7]) +
               double(p[1]) * (double(p[5]) * p[6] - double(p[3]) * p[8]) +
               double(p[2]) * (double(p[3]) * p[7] - double(p[4]) * p[6])) / 6.0;
  }
  return volume;
}

TEST_F(ExportCliTest, SimplifiedSolidsAreSmallerAndEncloseTheSameVolume) {
  const std::string stl = "004 mask_strip photoresist strip/1 film.stl";
  ASSERT_EQ(Run("--no-images --export full --export-format stl --export-steps last").exit_code, 0);
  const auto r = Run("--no-images --export simple --export-format stl,glb --export-steps last "
                     "--export-mesh simplified");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "simple" / "004 mask_strip photoresist strip.glb"));
  // The size grows by 50 bytes a triangle, so this demands roughly a tenth of the triangles or
  // fewer.
  EXPECT_LT(std::filesystem::file_size(dir_ / "simple" / stl),
            std::filesystem::file_size(dir_ / "full" / stl) / 10);
  // A flat film 0.3 um thick over the 10 x 5 um window (to the nearest nodes).
  EXPECT_NEAR(StlVolume(dir_ / "full" / stl), 15.0, 0.5);
  // Much tighter than the check against 15, because both meshes come from the same grid and share
  // its rounding to the nodes.
  EXPECT_NEAR(StlVolume(dir_ / "simple" / stl), StlVolume(dir_ / "full" / stl), 1e-3);
}

// A step the run lacks is a fault found before any step runs (it used to be said after
// the run, with exit 0); so is a folder for the outputs that cannot be made.
TEST_F(ExportCliTest, AStepOrAFolderTheRunCannotHaveEndsItBeforeTheFirstStep) {
  // No folder can be made beneath a regular file, so every path starting with blocker/ fails.
  std::ofstream(dir_ / "blocker") << "a file, not a folder";
  struct Case {
    const char* options;
    const char* error;
    bool pictures;  // skipped where no pictures can be made
  } const cases[] = {
      {"--no-images --export out --export-format vti --export-steps 2,9",
       "ERROR: --export-steps: there is no step 9: the process has 4 steps", false},
      {"--no-images --export out --export-steps 4,5,6", "there is no step 5: the process has 4 steps", false},
      {"--export out --out blocker/pictures --format png",
       "ERROR: Could not create output folder \"blocker/pictures\": ", true},
      {"--no-images --export blocker/out", "ERROR: could not write blocker/out: ", false},
      {"--no-images --export out --report blocker/report",
       "ERROR: Could not create output folder \"blocker/report\": ", false},
  };
  for (const Case& c : cases) {
    // A build without pictures refuses pictures before it looks at their folder.
#if !VORLEN_HAVE_RENDER
    if (std::string(c.options).find("--no-images") == std::string::npos) continue;
#endif
    std::filesystem::remove_all(dir_ / "out");
    const auto r = Run(c.options);
    if (c.pictures && r.exit_code == 3) continue;  // no OpenGL context, or a build without
    EXPECT_EQ(r.exit_code, 1) << c.options << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.options << "\n" << r.out;
    // No step may have begun, which tells a fault found in advance from one met on the way.
    EXPECT_EQ(r.out.find("Executing"), std::string::npos) << c.options << "\n" << r.out;
    // The export folder may have been made already, but nothing may be in it. The existence test
    // comes first because Listing throws on a missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out") && !Listing(dir_ / "out").empty()) << c.options;
  }
}

TEST_F(ExportCliTest, WrongListsAreUsageFaults) {
  // The lists are strict: a trailing comma or an empty item is refused, steps count from 1, and
  // last is accepted as a word where first is not.
  for (const char* options : {"--export-format obj", "--export-format glb,", "--export-steps 0",
                              "--export-steps first", "--export-steps 1,,2", "--export-mesh coarse"}) {
    const auto r = Run(std::string("--no-images --export out ") + options);
    EXPECT_EQ(r.exit_code, 2) << options << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out")) << options;
  }
}

TEST_F(ExportCliTest, AFolderThatCannotBeCreatedEndsTheRunWithExitOne) {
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
  // Built as a path so that the separator is the platform's own, as in the program's message.
  const std::string file = (std::filesystem::path("out") / "003 mask_1 photo.glb").string();
  EXPECT_NE(r.out.find("ERROR: could not write " + file + ": "), std::string::npos)
      << r.out;
  // The steps before the fault keep their files and step 4 is never written. The third entry is
  // the folder made above; a partly written file left in or beside it would appear as one more
  // name.
  EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"001 Substrate.glb", "002 film deposition.glb",
                                                           "003 mask_1 photo.glb"}));
}

TEST_F(ExportCliTest, ExportsBesideThePictures) {
  const auto r = Run("--format png --out pictures --export out --export-steps last");
  if (r.exit_code == 3) GTEST_SKIP() << "no graphics here: " << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"004 mask_strip photoresist strip.glb"}));
  // --export-steps limits the exports alone, so all four steps still have their picture.
  EXPECT_EQ(Listing(dir_ / "pictures").size(), 4u);
}

}  // namespace
}  // namespace vorlen
