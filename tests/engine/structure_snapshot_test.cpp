// Snapshots of a real process, step by step: what a step did not change is the same
// object in consecutive snapshots, and a run restored at any step and continued ends in
// the same structure, byte for byte, as a run straight through.

#include "engine/structure_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "base/platform.h"
#include "engine/layer_ops.h"
#include "engine/packed_cover.h"
#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

class SnapshotRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "mems_cantilever";
    if (!std::filesystem::exists(folder_ / "process.txt")) GTEST_SKIP() << "no example";
    ASSERT_EQ(ReadGdsFile(database_, folder_ / "layout.gds", log_), 0) << sink_->Text();
    scratch_ = std::filesystem::temp_directory_path() /
               ("vorlen_snapshot_" + std::to_string(ProcessId()));
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
  }
  std::unique_ptr<LayerStack> Stack() {
    return test::StackFromFile(folder_ / "process.txt", database_, log_);
  }
  void Run(LayerStack& stack, std::size_t step) {
    ExecuteStep(stack, stack.process.steps[step], log_, scratch_);
  }
  std::string Dump(const LayerStack& stack, const std::string& name) {
    const auto file = scratch_ / name;
    EXPECT_TRUE(DumpStep(stack, file, nullptr));
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder_, scratch_;
  GdsDatabase database_;
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  MessageLog log_{sink_};
};

const LayerSnapshot* AtSlot(const StructureSnapshot& snapshot, std::int32_t slot) {
  for (const LayerSnapshot& layer : snapshot.layers) {
    if (layer.slot == slot) return &layer;
  }
  return nullptr;
}

TEST_F(SnapshotRun, AnArrayIsTheSameObjectExactlyWhileItsHeightsStayTheSame) {
  auto stack = Stack();
  std::vector<StructureSnapshot> history;
  for (std::size_t i = 0; i < stack->process.steps.size(); ++i) {
    Run(*stack, i);
    history.push_back(TakeSnapshot(*stack, static_cast<std::int32_t>(i + 1),
                                   stack->process.steps[i].title));
  }
  std::int64_t shared = 0;
  for (std::size_t k = 1; k < history.size(); ++k) {
    const StructureSnapshot& before = history[k - 1];
    const StructureSnapshot& after = history[k];
    SCOPED_TRACE(after.title);
    EXPECT_EQ(after.cover == before.cover, *after.cover == *before.cover);
    for (const LayerSnapshot& layer : after.layers) {
      const LayerSnapshot* old = AtSlot(before, layer.slot);
      if (old == nullptr) continue;  // new in this step
      for (auto [now, then] : {std::pair{layer.top, old->top}, {layer.bottom, old->bottom}}) {
        EXPECT_EQ(now == then, *now == *then) << "slot " << layer.slot;
        shared += now == then;
      }
    }
  }
  EXPECT_GT(shared, 0);  // the process leaves most arrays alone, so sharing must show
}

TEST_F(SnapshotRun, RestoringAnyStepAndGoingOnEndsInTheStructureOfAStraightRun) {
  auto straight = Stack();
  for (std::size_t i = 0; i < straight->process.steps.size(); ++i) Run(*straight, i);
  const std::string expected = Dump(*straight, "straight.txt");
  ASSERT_FALSE(expected.empty());

  auto stack = Stack();
  const std::size_t steps = stack->process.steps.size();
  for (std::size_t k : {std::size_t{1}, steps / 2, steps - 1}) {
    SCOPED_TRACE(k);
    // Run to step k, keep it, run on to the end, go back to k and run on again: the
    // second pass must not see anything of the first.
    stack = Stack();
    for (std::size_t i = 0; i < k; ++i) Run(*stack, i);
    const StructureSnapshot kept = TakeSnapshot(*stack, static_cast<std::int32_t>(k), "kept");
    for (std::size_t i = k; i < steps; ++i) Run(*stack, i);
    RestoreSnapshot(*stack, kept);
    for (std::size_t i = k; i < steps; ++i) Run(*stack, i);
    EXPECT_EQ(Dump(*stack, "restored.txt"), expected);
  }
}

bool SameBytes(const GridArray<CoverCell>& a, const GridArray<CoverCell>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CoverCell)) == 0;
}

TEST_F(SnapshotRun, APackedCoverMapUnpacksToItsBytesAndRestoresTheSameRun) {
  auto straight = Stack();
  const std::size_t steps = straight->process.steps.size();
  const std::size_t k = steps / 2;
  std::vector<StructureSnapshot> packed;
  for (std::size_t i = 0; i < steps; ++i) {
    Run(*straight, i);
    const StructureSnapshot full = TakeSnapshot(*straight, static_cast<std::int32_t>(i + 1), "");
    packed.push_back(PackCover(full));
    SCOPED_TRACE(straight->process.steps[i].title);
    ASSERT_EQ(packed.back().cover, nullptr);
    ASSERT_NE(packed.back().packed_cover, nullptr);
    EXPECT_LT(packed.back().packed_cover->Bytes(), full.cover->size() * sizeof(CoverCell) / 4);
    const auto unpacked = CoverOf(packed.back());
    ASSERT_NE(unpacked, nullptr);
    EXPECT_TRUE(SameBytes(*unpacked, *full.cover));
    EXPECT_EQ(CoverOf(packed.back()), unpacked);  // readers of one step share the map
  }
  const std::string expected = Dump(*straight, "straight.txt");
  // Unpacked only when read: the stack runs on from a map made again from the runs.
  auto stack = Stack();
  for (std::size_t i = 0; i < steps; ++i) Run(*stack, i);
  RestoreSnapshot(*stack, packed[k - 1]);
  for (std::size_t i = k; i < steps; ++i) Run(*stack, i);
  EXPECT_EQ(Dump(*stack, "restored.txt"), expected);
}

// Cells that do not follow their layer's top are kept as they are, whatever they hold.
TEST(PackedCover, KeepsEveryCellThatDoesNotFollowItsLayer) {
  const Grid grid{};
  auto top = std::make_shared<GridArray<float>>(GridArray<float>(5, 2.0f));
  (*top)[3] = -0.0f;
  struct Case {
    const char* what;
    CoverCell cell;
  };
  const Case cases[] = {
      {"follows its layer", {1, 2.0f}},
      {"another height", {1, 7.5f}},
      {"a signed zero against zero", {1, 0.0f}},
      {"a removed slot", {2, 3.0f}},
      {"a slot past the stack", {9, 1.0f}},
      {"a negative slot", {-4, 2.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StructureSnapshot snapshot;
    snapshot.grid = grid;
    snapshot.slot_count = 3;
    LayerSnapshot& layer = snapshot.layers.emplace_back();
    layer.slot = 1;
    layer.top = top;
    layer.bottom = top;
    auto cover = std::make_shared<GridArray<CoverCell>>(GridArray<CoverCell>(5, CoverCell{1, 2.0f}));
    (*cover)[3] = c.cell;
    snapshot.cover = cover;
    const StructureSnapshot packed = PackCover(snapshot);
    const auto unpacked = CoverOf(packed);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_TRUE(SameBytes(*unpacked, *cover));
  }
  StructureSnapshot empty;
  EXPECT_EQ(CoverOf(PackCover(empty)), nullptr);
}

TEST(FinishStep, RemovesALayerAbsentInTheWholeWindowAndKeepsOneLeftOnlyInTheMargin) {
  ProcessFile process;
  process.window_dx = 10.0f;
  process.window_dy = 10.0f;
  process.grid_n = 41;
  LayerStack stack(std::move(process));
  for (int l = 0; l < 3; ++l) {
    stack.layers.push_back(std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m,
                                                   stack.grid.spacing));
  }
  auto& substrate = stack.layers[0]->top.Mutable();
  for (float& h : substrate) h = 1.0f;
  // Slot 1 holds material only at the grid's corner, in the margin outside the window.
  stack.layers[1]->top.Mutable()[0] = 1.0f;
  // Slot 2 holds material at one node inside the window.
  stack.layers[2]->top.Mutable()[stack.grid.Index(20, 20)] = 1.0f;
  stack.FinishStep();
  EXPECT_NE(stack.layers[0], nullptr);
  EXPECT_EQ(stack.layers[1], nullptr);
  EXPECT_NE(stack.layers[2], nullptr);
  EXPECT_EQ(stack.LiveLayerCount(), 2);
}

}  // namespace
}  // namespace vorlen
