/*
 * Checks the export from its text options to the files on disk. The first tests parse format
 * lists, step choices and file extensions and fix the names that files get. The next ones run
 * ExportStep into fresh folders and compare which files exist, their bytes on different thread
 * counts, and what is reported and left behind when a path is blocked. WriteExportFile and
 * ExportStepToFile are then tested directly, and the last test holds real file sizes against the
 * run's estimate. The export functions return an empty optional on success, hence the many
 * ASSERT_FALSE calls around them.
 */
#include "export/step_export.h"

#include <gtest/gtest.h>

#include "base/step_file_name.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "export/export_file.h"
#include "run/output_estimate.h"
#include "snapshot_fixture.h"

namespace vorlen {
namespace {

using testing_support::FreshFolder;
using testing_support::ReadBytes;
using testing_support::SmallSnapshot;

// Folds the optional and its flags into one short string, so a table row can state the whole
// result and a mismatch prints readably: glb and vti without stl is "g-v".
std::string Formats(const std::optional<ExportFormats>& f) {
  if (!f) return "invalid";
  return std::string(f->glb ? "g" : "-") + (f->stl ? "s" : "-") + (f->vti ? "v" : "-");
}

// Order and repetition do not matter, but an empty entry, as after the comma in "glb,", makes the
// whole list invalid. So do capitals and spaces.
TEST(ExportOptions, ParsesFormatLists) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"glb", "g--"},         {"glb,stl,vti", "gsv"}, {"vti,glb", "g-v"}, {"stl,stl", "-s-"},
      {"", "invalid"},        {"glb,", "invalid"},    {"GLB", "invalid"}, {"obj", "invalid"},
      {"glb stl", "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(Formats(ParseExportFormats(c.text)), c.expected) << c.text;
}

// WantsAsItComes answers while the steps are still arriving. With "last" it is false even for step
// 1, since nobody knows yet whether that step is the last, and the caller must look at the flag
// instead.
TEST(ExportOptions, ParsesStepChoices) {
  const auto all = ParseExportSteps("all");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->WantsAsItComes(1));
  EXPECT_TRUE(all->WantsAsItComes(17));

  const auto last = ParseExportSteps("last");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->last);
  EXPECT_FALSE(last->WantsAsItComes(1));

  const auto listed = ParseExportSteps("3,1,12");
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->last);
  // The numbers keep the order in which they were typed; they are not sorted.
  EXPECT_EQ(listed->numbers, (std::vector<std::int32_t>{3, 1, 12}));
  EXPECT_TRUE(listed->WantsAsItComes(12));
  EXPECT_FALSE(listed->WantsAsItComes(2));

  // Step numbers start at 1, so "0" is refused. The long number does not fit the 32-bit type of
  // the list (largest value 2147483647) and must be refused, not wrapped.
  for (const char* bad : {"", "0", "-1", "2,", ",2", "2,x", "1.5", "first", "99999999999"}) {
    EXPECT_FALSE(ParseExportSteps(bad)) << bad;
  }
}

// Unlike the format list, the extension may be in capitals. Only the part after the last dot
// counts, so "x.y.vti" is vti.
TEST(ExportOptions, TakesTheFormatFromTheFileExtension) {
  EXPECT_EQ(Formats(ExportFormatOfFile("a/step.glb")), "g--");
  EXPECT_EQ(Formats(ExportFormatOfFile("step.STL")), "-s-");
  EXPECT_EQ(Formats(ExportFormatOfFile("x.y.vti")), "--v");
  EXPECT_EQ(Formats(ExportFormatOfFile("step")), "invalid");
  EXPECT_EQ(Formats(ExportFormatOfFile("step.png")), "invalid");
}

// The number is padded to three digits, 4 becoming "004", and "/" becomes "_" because it would
// otherwise start a subfolder. Quotes and angle brackets are kept.
TEST(ExportNames, AreThePicturesNamesMadeSafe) {
  StructureSnapshot s = SmallSnapshot();
  EXPECT_EQ(StepFileName(s.step_number, s.title, ".glb"), "004 photo mask_1.glb");
  EXPECT_EQ(LayerFileStem(s.layers[1]), "2 resist a_b <&\"x\">");
}

TEST(ExportStep, WritesEveryChosenFileUnderTheStepsName) {
  const auto folder = FreshFolder("all_formats") / "new" / "deeper";  // created with parents
  const StructureSnapshot s = SmallSnapshot();
  // The three flags are glb, stl and vti, in that order.
  const auto failure = ExportStep(s, folder, {true, true, true});
  ASSERT_FALSE(failure) << failure->path << ": " << failure->reason;
  EXPECT_GT(std::filesystem::file_size(folder / "004 photo mask_1.glb"), 0u);
  EXPECT_GT(std::filesystem::file_size(folder / "004 photo mask_1.vti"), 0u);
  // A binary STL without triangles is exactly 84 bytes, header and count, so a larger file holds
  // at least one facet.
  EXPECT_GT(std::filesystem::file_size(folder / "004 photo mask_1" / "0 field oxide.stl"), 84u);
  EXPECT_GT(std::filesystem::file_size(folder / "004 photo mask_1" / "2 resist a_b <&\"x\">.stl"), 84u);
  // The layer outside the window has no solid, so no STL file.
  EXPECT_FALSE(std::filesystem::exists(folder / "004 photo mask_1" / "3 stray metal.stl"));
  // Nothing else: no temporary file is left.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Five entries: the glb, the vti, the folder of STL files and the two files in it. The recursive
  // iterator counts the folder as well.
  EXPECT_EQ(names.size(), 5u);
}

// The files are made on all threads in pieces: their bytes are those of one thread, for
// both kinds of solid.
TEST(ExportStep, WritesTheSameBytesOnAnyNumberOfThreads) {
  const StructureSnapshot s = SmallSnapshot();
  const int before = ThreadCount();
  for (const ExportMesh mesh : {ExportMesh::kFull, ExportMesh::kSimplified}) {
    // Starts empty for each kind of mesh, so simplified files are never compared with full ones.
    // The run on one thread fills it and the runs on 3 and 8 are held against it.
    std::map<std::string, std::string> first;
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      SetThreadCount(threads);
      // The second kind of mesh uses the same folder names again; FreshFolder empties them, so no
      // file of the first kind is counted.
      const auto folder = FreshFolder("threads_" + std::to_string(threads));
      ASSERT_FALSE(ExportStep(s, folder, {true, true, true}, mesh));
      std::map<std::string, std::string> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
          // The key is the path relative to the run's folder; with full paths the maps would
          // differ by the folder name alone.
          files[std::filesystem::relative(entry.path(), folder).string()] = ReadBytes(entry.path());
        }
      }
      // Folders are left out here, which leaves the glb, the vti and two STL files.
      EXPECT_EQ(files.size(), 4u);
      if (first.empty()) {
        first = files;
      } else {
        EXPECT_TRUE(files == first);
      }
    }
  }
  // The thread count is shared by the whole process, so later tests would otherwise run with 8.
  SetThreadCount(before);
}

TEST(ExportStep, WritesOnlyTheChosenFormats) {
  const auto folder = FreshFolder("vti_only");
  ASSERT_FALSE(ExportStep(SmallSnapshot(), folder, {false, false, true}));
  EXPECT_TRUE(std::filesystem::exists(folder / "004 photo mask_1.vti"));
  EXPECT_FALSE(std::filesystem::exists(folder / "004 photo mask_1.glb"));
  // The folder for STL files must not appear either when stl was not chosen.
  EXPECT_FALSE(std::filesystem::exists(folder / "004 photo mask_1"));
}

TEST(ExportStep, ReportsAFolderThatCannotBeCreated) {
  const auto base = FreshFolder("blocked_folder");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // export meets it. A plain file cannot have children, so the folder below it cannot be made.
  std::ofstream(base / "a file") << "in the way";
  const auto folder = base / "a file" / "exports";
  const auto failure = ExportStep(SmallSnapshot(), folder, {true, false, false});
  ASSERT_TRUE(failure);
  // The path reported is the folder asked for, not a file that would have gone into it.
  EXPECT_EQ(failure->path, folder);
  EXPECT_FALSE(failure->reason.empty());
  EXPECT_EQ(ReadBytes(base / "a file"), "in the way");
}

TEST(ExportStep, ReportsAFileThatCannotBeWrittenAndLeavesNoPart) {
  // A folder where the file should go: the rename fails after the data were written.
  const auto folder = FreshFolder("blocked_file");
  // The child keeps the blocking folder from being empty, so a plain remove could not clear it out
  // of the way.
  std::filesystem::create_directories(folder / "004 photo mask_1.glb" / "inside");
  const auto failure = ExportStep(SmallSnapshot(), folder, {true, true, true});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, folder / "004 photo mask_1.glb");
  EXPECT_FALSE(failure->reason.empty());
  // The export stopped there; only the folder in the way remains.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // stl and vti were chosen as well, yet nothing of them may be left once the glb has failed.
  EXPECT_EQ(names, std::vector<std::string>{"004 photo mask_1.glb"});
}

// The callback's result decides: false counts as a failure even though bytes were written. The old
// contents must then be untouched, and a second call that succeeds must replace them.
TEST(ExportFile, KeepsTheOldFileWhenTheNewOneFails) {
  const auto folder = FreshFolder("keeps_old");
  const auto path = folder / "data.bin";
  std::ofstream(path) << "old";
  const auto failure = WriteExportFile(path, [](std::FILE* file) {
    std::fputs("half of the new", file);
    return false;  // as a writer that ran out of data to give
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, path);
  EXPECT_EQ(ReadBytes(path), "old");
  // One entry means that only data.bin is there and the half-written data are gone. The empty
  // braces stand for the end iterator.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  ASSERT_FALSE(WriteExportFile(path, [](std::FILE* file) { return std::fputs("new", file) >= 0; }));
  EXPECT_EQ(ReadBytes(path), "new");
}

// Unlike ExportStep, WriteExportFile does not create parent folders. The callback would report
// success, so the failure can come only from the file itself, and its reason is the system's own
// text.
TEST(ExportFile, ReportsAFolderThatIsNotThere) {
  const auto path = FreshFolder("no_parent") / "missing" / "x.stl";
  const auto failure = WriteExportFile(path, [](std::FILE*) { return true; });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, path);
  EXPECT_EQ(failure->reason, "No such file or directory");
}

TEST(ExportStepToFile, WritesTheFormatOfTheExtension) {
  const auto folder = FreshFolder("to_file");
  const StructureSnapshot s = SmallSnapshot();
  ASSERT_FALSE(ExportStepToFile(s, folder / "view.GLB"));
  EXPECT_EQ(ReadBytes(folder / "view.GLB").substr(0, 4), "glTF");
  ASSERT_FALSE(ExportStepToFile(s, folder / "grid.vti"));
  EXPECT_EQ(ReadBytes(folder / "grid.vti").substr(0, 5), "<?xml");
  // For stl the name stands for a folder: "solids.stl" becomes "solids" with one file per layer in
  // it.
  ASSERT_FALSE(ExportStepToFile(s, folder / "solids.stl"));
  EXPECT_TRUE(std::filesystem::exists(folder / "solids" / "0 field oxide.stl"));
  // An unknown extension is reported with the path that was asked for, and no file is created.
  const auto failure = ExportStepToFile(s, folder / "picture.png");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, folder / "picture.png");
  EXPECT_FALSE(std::filesystem::exists(folder / "picture.png"));
}

}  // namespace
}  // namespace vorlen

namespace vorlen {
namespace {

// The estimate a run checks the disk with (run/output_estimate.h) against the files of a
// film over the whole grid: STL exact, glb and vti not below the real files.
TEST(ExportStep, FilesOfAFullFilmAreThoseTheSizeEstimateFigures) {
  StructureSnapshot s = SmallSnapshot();
  s.layers.resize(1);  // the film over the whole grid
  const auto folder = testing_support::FreshFolder("estimate");
  const auto failure = ExportStep(s, folder, {true, true, true});
  ASSERT_FALSE(failure) << failure->path << ": " << failure->reason;
  const double glb = static_cast<double>(std::filesystem::file_size(folder / "004 photo mask_1.glb"));
  const double stl = static_cast<double>(std::filesystem::file_size(folder / "004 photo mask_1" / "0 field oxide.stl"));
  const double vti = static_cast<double>(std::filesystem::file_size(folder / "004 photo mask_1.vti"));
  // Plans a run of one step that is exported, with the grid and window of the snapshot: 12 - 2 =
  // 10 by 9 - 2 = 7 nodes. Each call sets one format, so its share can be compared with its own
  // file.
  const auto estimate = [&](ExportOutput out) {
    OutputPlan plan;
    plan.grid_nodes = s.grid.NodeCount();
    plan.window_n = s.grid.grid_n - 2 * s.grid.MarginNodesX();
    plan.window_m = s.grid.grid_m - 2 * s.grid.MarginNodesY();
    ProcessStep substrate;
    substrate.kind = StepType::Substrate;
    plan.steps = {substrate};
    plan.exports = out;
    plan.export_steps = {true};
    // Only the exports part is taken; the test says nothing of the other parts of the estimate.
    return EstimateOutputBytes(plan).exports;
  };
  // An STL's length follows from its number of triangles, so it can be met exactly. For glb the
  // estimate may be above the real file, but by no more than half.
  EXPECT_DOUBLE_EQ(estimate({false, true, false, false}), stl);
  EXPECT_GE(estimate({true, false, false, false}), glb);
  EXPECT_LE(estimate({true, false, false, false}), 1.5 * glb);
  EXPECT_GE(estimate({false, false, true, false}), vti);
}

}  // namespace
}  // namespace vorlen
