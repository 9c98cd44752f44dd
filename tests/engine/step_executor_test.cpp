// Structure setup from a process file and a layout, and the step executor's dispatch.

#include "engine/step_executor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/message_log.h"
#include "engine/layer_ops.h"
#include "gds/gds_reader.h"
#include "process/color_table.h"
#include "support/gds_writer.h"

#include "base/platform.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

// Gives each test a scratch folder, a database read from a small generated layout, and a log whose
// lines collect in sink_. Tests pass process text to Build and then check the stack and those
// lines.
class StructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id keep tests that run at the same time out of each other's folder. A
    // leftover folder of the same name is removed before it is created anew.
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlen_setup_" + std::string(info->name()) + "_" + std::to_string(ProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // A layout in nanometres: TOP holds a rectangle that crosses the window's left edge
    // of the grid, one that only touches the grid's right edge, one too thin to resolve,
    // and an instance of a cell far away.
    testing::GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("FAR");
    w.Rectangle(3, 0, 0, 1000, 1000);
    w.EndStructure();
    w.BeginStructure("TOP");
    w.Rectangle(1, -2000, 2000, 3000, 4000);  // crosses x = grid_x0 = -1 um
    w.Rectangle(2, 11000, 0, 12000, 1000);    // grid ends at x = 11 um: touches only
    // The grid is 12 um wide with 200 nodes, so its spacing is about 0.0603 um, six times this
    // rectangle's width.
    w.Rectangle(1, 5000, 0, 5010, 3000);      // 10 nm wide, spacing is 12/199 um
    w.Sref("FAR", {500000, 500000});
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir_ / "layout.gds");
    // Reading the layout logs to a sink of its own, so that its messages stay out of sink_, whose
    // lines the tests compare exactly.
    MessageLog quiet(std::make_shared<MemoryLogSink>());
    ASSERT_EQ(ReadGdsFile(database_, dir_ / "layout.gds", quiet), 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // path is returned. Binary mode keeps the newlines as given.
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  // Overwrites process.txt on each call, so a test can build several stacks in turn. Setup
  // messages go to sink_; a faulty text ends in a SetupError.
  std::unique_ptr<LayerStack> Build(const std::string& process_text) {
    return test::StackFromFile(Write("process.txt", process_text), database_, log_, colors_);
  }

  std::filesystem::path dir_;
  const ColorTable colors_{{{"beige", 245, 245, 220}, {"blue", 0, 0, 255}}};
  GdsDatabase database_;
  // Must be declared before log_, which is initialised from it.
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  MessageLog log_{sink_};
};

// Reads into four steps, which the tests address by index: 0 the substrate, 1 the coating, 2 the
// deposition, 3 the dump.
const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 10 -dy 5\n"
    "gds -cell TOP\n"
    "coating -name pr -type polymer -thickness 100 -dop 0 -scolor blue\n"
    "deposition -name ox -type oxide -thickness 50 -scolor blue\n"
    "dump\n";

TEST_F(StructureTest, SetupReadsLaysTheGridExtractsAndReports) {
  auto stack = Build(kProcess);
  const std::string path = (dir_ / "process.txt").string();
  // Only the rectangle over the left edge is extracted, and its shorter side gives the 2 um. The
  // thin one is the one skipped; the touching one and the far cell appear in neither count.
  const std::vector<std::string> expected = {
      "Successfully read process file \"" + path + "\"",
      "",
      "Extracting polygons",
      "Extracted 1 polygons with smallest size 2 um",
      "WARNING: skipped 1 polygons smaller than the resolution of 0.0603 um",
      "",
      "GDS cell TOP at (0.000 um, 0.000 um)",
      "Grid size: 200 x 101",
      "Grid spacing: 0.060 um",
      "GDS cell: TOP",
  };
  EXPECT_EQ(sink_->Lines(), expected);
  ASSERT_EQ(stack->mask_polygons.size(), 1u);
  const MaskPolygon& p = stack->mask_polygons[0];
  EXPECT_EQ(p.layer, 1u);
  // Polygon coordinates count from the grid origin: x from -2 to 3 um becomes -1 to 4, and y from
  // 2 um becomes 2.5.
  EXPECT_NEAR(p.min_x, -1.0, 1e-6);  // taken whole, beyond the grid origin at -1 um
  EXPECT_NEAR(p.max_x, 4.0, 1e-6);
  EXPECT_NEAR(p.min_y, 2.5, 1e-6);  // grid_y0 = -0.5 um
  ASSERT_EQ(stack->process.steps.size(), 4u);
  // Node offsets run from -199 to 199 along x and -100 to 100 along y, which makes 399 * 201 =
  // 80199 entries.
  EXPECT_EQ(stack->tables.offsets.size(), (2 * 200 - 1) * (2 * 101 - 1));
  EXPECT_EQ(stack->cover.size(), 200u * 101u);
  // Setup runs no step, so there are no layers until ExecuteStep is called.
  EXPECT_TRUE(stack->layers.empty());
}

TEST_F(StructureTest, SetupFaultsThrowAfterTheirLogLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string last_line;
  };
  const Case cases[] = {
      {"unknown cell", "settings -version 4\nlocation -x 0 -y 0 -dx 10 -dy 5\ngds -cell NOPE\n",
       "ERROR: Cell name NOPE was not found in the GDS database"},
      {"faulty file",
       "settings -version 4 -N 5000\nlocation -x 0 -y 0 -dx 10 -dy 5\ngds -cell TOP\n",
       "Opening process file " + (dir_ / "process.txt").string() +
           " failed with error(s) given above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's lines, so the last line checked below was logged by this case.
    sink_->Clear();
    EXPECT_THROW(Build(c.text), SetupError);
    ASSERT_FALSE(sink_->Lines().empty());
    EXPECT_EQ(sink_->Lines().back(), c.last_line);
  }
}

TEST_F(StructureTest, ExecutorRunsTheStepsOfAFileInOrder) {
  auto stack = Build(kProcess);
  // Drops the setup lines, leaving only what the executor logs.
  sink_->Clear();
  for (const ProcessStep& step : stack->process.steps) ExecuteStep(*stack, step, log_, dir_);
  EXPECT_EQ(sink_->Lines(),
            (std::vector<std::string>{"Executing Substrate ...", "Executing pr coating ...",
                                      "Executing ox deposition ...",
                                      "Executing dumping of stack data ..."}));
  // Substrate, coating and deposition add a layer each; the dump adds none.
  ASSERT_EQ(stack->layers.size(), 3u);
  EXPECT_EQ(stack->layers[0]->material, "_SUB_");
  EXPECT_EQ(stack->layers[1]->material, "pr");
  // The coating lies on the substrate, 100 nm thick, and the dump saw all three layers.
  EXPECT_FLOAT_EQ(stack->layers[1]->top[0] - stack->layers[1]->bottom[0], 0.1f);
  std::ifstream dump(dir_ / "VertexData.txt");
  std::string first, second;
  std::getline(dump, first);
  std::getline(dump, second);
  EXPECT_EQ(first, "");
  // rfind with position 0 tests for a prefix. This also catches a missing dump file, which would
  // leave both strings empty and pass the check on the first line.
  EXPECT_EQ(second.rfind("COVER LAYER ID: 2\t", 0), 0u) << second;
}

TEST_F(StructureTest, TitlesUnknownKindsAndAFailedDump) {
  auto stack = Build(kProcess);
  ExecuteStep(*stack, stack->process.steps[0], log_, dir_);  // the substrate
  sink_->Clear();

  // Works on a copy, so the stack's own step keeps its title. Without a title the step logs
  // nothing but must still add its layer.
  ProcessStep untitled = stack->process.steps[1];
  untitled.title.clear();
  ExecuteStep(*stack, untitled, log_, dir_);
  EXPECT_TRUE(sink_->Lines().empty());
  EXPECT_EQ(stack->layers.size(), 2u);

  // Heights as they stand before the odd kinds run, to show that those change neither the layer
  // nor the cover map.
  const std::vector<float> top(stack->layers[1]->top);
  std::vector<float> cover;
  for (const CoverCell& c : stack->cover) cover.push_back(c.height);
  for (int kind : {1, 5, 6, 42}) {
    ProcessStep odd;
    odd.kind = static_cast<StepType>(kind);
    ExecuteStep(*stack, odd, log_, dir_);
  }
  EXPECT_TRUE(sink_->Lines().empty());
  EXPECT_EQ(stack->layers.size(), 2u);
  EXPECT_EQ(stack->layers[1]->top, top);
  // ASSERT stops at the first difference instead of reporting up to 20200 nodes.
  for (std::size_t i = 0; i < cover.size(); ++i) ASSERT_EQ(stack->cover[i].height, cover[i]);

  // A dump that cannot write is an error of the run, which still goes on.
  ProcessStep dump = stack->process.steps[3];
  // The same dump first succeeds in an existing folder, so the failure below can only come from
  // the missing one.
  EXPECT_TRUE(ExecuteStep(*stack, dump, log_, dir_));
  sink_->Clear();
  EXPECT_FALSE(ExecuteStep(*stack, dump, log_, dir_ / "no such folder"));
  ASSERT_EQ(sink_->Lines().size(), 2u);
  EXPECT_EQ(sink_->Lines()[0], "Executing dumping of stack data ...");
  // Only the start of the message is compared, so whatever follows the system's error text does
  // not matter.
  EXPECT_EQ(sink_->Lines()[1].rfind("ERROR: could not write VertexData.txt: No such file", 0), 0u)
      << sink_->Lines()[1];
}

}  // namespace
}  // namespace vorlen
