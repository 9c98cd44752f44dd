// Snapshots of a real process, step by step: what a step did not change is the same
// object in consecutive snapshots, and a run restored at any step and continued ends in
// the same structure, byte for byte, as a run straight through.

#include "engine/structure_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/message_log.h"
#include "base/platform.h"
#include "engine/history_packing.h"
#include "engine/layer_ops.h"
#include "engine/packed_cover.h"
#include "engine/packed_heights.h"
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

// The bits of every layer's arrays, in slot order, and of the cover map, as a step was
// taken.
struct StepBits {
  std::vector<std::pair<std::int32_t, std::vector<float>>> arrays;
  std::vector<CoverCell> cover;
};

StepBits BitsOf(const StructureSnapshot& step) {
  StepBits bits;
  for (const LayerSnapshot& layer : step.layers) {
    for (const HeightArray& array : {BottomOf(layer), TopOf(layer)}) {
      EXPECT_NE(array, nullptr) << "slot " << layer.slot;
      if (array) bits.arrays.emplace_back(layer.slot, std::vector<float>(array->begin(), array->end()));
    }
  }
  if (const auto cover = CoverOf(step)) bits.cover.assign(cover->begin(), cover->end());
  return bits;
}

bool SameBits(const StepBits& a, const StepBits& b) {
  if (a.arrays.size() != b.arrays.size() || a.cover.size() != b.cover.size() ||
      std::memcmp(a.cover.data(), b.cover.data(), a.cover.size() * sizeof(CoverCell)) != 0)
    return false;
  for (std::size_t i = 0; i < a.arrays.size(); ++i) {
    const auto& [slot, heights] = a.arrays[i];
    const auto& [other_slot, other_heights] = b.arrays[i];
    if (slot != other_slot || heights.size() != other_heights.size() ||
        std::memcmp(heights.data(), other_heights.data(), heights.size() * sizeof(float)) != 0)
      return false;
  }
  return true;
}

std::size_t PackedArrays(const SnapshotList& history) {
  std::size_t packed = 0;
  for (const auto& step : history) {
    for (const LayerSnapshot& layer : step->layers) {
      packed += (layer.packed_bottom ? 1 : 0) + (layer.packed_top ? 1 : 0);
      EXPECT_NE(layer.bottom == nullptr, layer.packed_bottom == nullptr);
      EXPECT_NE(layer.top == nullptr, layer.packed_top == nullptr);
    }
  }
  return packed;
}

// A run kept as RunHistory keeps it: every step handed out whole has the bits it was taken
// with, a run restored from a packed step ends as a straight run, and a re-run from a
// packed step packs again without keeping a second copy of what it restored.
TEST_F(SnapshotRun, APackedHistoryHandsOutEveryStepAsTakenAndRestoresTheSameRun) {
  auto straight = Stack();
  const std::size_t steps = straight->process.steps.size();
  SnapshotList history;
  std::vector<StepBits> taken;
  std::uint64_t unpacked_bytes = 0;
  for (std::size_t i = 0; i < steps; ++i) {
    Run(*straight, i);
    {
      const StructureSnapshot step = TakeSnapshot(*straight, static_cast<std::int32_t>(i + 1), "");
      taken.push_back(BitsOf(step));
      history.push_back(std::make_shared<const StructureSnapshot>(step));
    }
    PackOlderSteps(history);
    for (const auto& array : taken.back().arrays) unpacked_bytes += array.second.size() * sizeof(float);
  }
  const std::string expected = Dump(*straight, "straight.txt");
  ASSERT_GT(PackedArrays(history), 0u);
  EXPECT_LT(HeldBytes(history), unpacked_bytes);
  for (std::size_t i = 0; i < steps; ++i) {
    SCOPED_TRACE(i + 1);
    const auto whole = WithHeights(history[i]);
    EXPECT_TRUE(SameBits(BitsOf(*whole), taken[i]));
    EXPECT_EQ(PackedArrays({whole}), 0u);
    // Two readers of a step while one holds it: the same arrays, which the caches key on.
    const auto again = WithHeights(history[i]);
    for (std::size_t l = 0; l < whole->layers.size(); ++l) {
      EXPECT_EQ(again->layers[l].bottom, whole->layers[l].bottom);
      EXPECT_EQ(again->layers[l].top, whole->layers[l].top);
    }
  }

  // Restored from each packed step (the newest is not packed), run on to the end.
  for (std::size_t k = 1; k + 1 < steps; ++k) {
    bool packed = false;
    for (const LayerSnapshot& layer : history[k - 1]->layers)
      packed = packed || layer.packed_bottom || layer.packed_top;
    if (!packed) continue;
    SCOPED_TRACE(k);
    auto stack = Stack();
    RestoreSnapshot(*stack, *history[k - 1]);
    EXPECT_TRUE(SameBits(BitsOf(TakeSnapshot(*stack, 0, "")), taken[k - 1]));
    for (std::size_t i = k; i < steps; ++i) Run(*stack, i);
    EXPECT_TRUE(Dump(*stack, "restored.txt") == expected);  // (a diff of dumps is too long)
  }

  // A re-run from the middle, as a watch does: history cut after step k, its stack
  // restored from step k.
  const std::size_t k = steps / 2;
  history.resize(k);
  auto stack = Stack();
  RestoreSnapshot(*stack, *history[k - 1]);
  for (std::size_t i = k; i < steps; ++i) {
    Run(*stack, i);
    history.push_back(std::make_shared<const StructureSnapshot>(
        TakeSnapshot(*stack, static_cast<std::int32_t>(i + 1), "")));
    PackOlderSteps(history);
    // A packed array the newest step holds again is taken back whole, never kept twice.
    std::set<const void*> newest;
    for (const LayerSnapshot& layer : history.back()->layers) {
      newest.insert(layer.bottom.get());
      newest.insert(layer.top.get());
    }
    for (const auto& step : history) {
      for (const LayerSnapshot& layer : step->layers) {
        for (const auto& packed_form : {layer.packed_bottom, layer.packed_top}) {
          if (packed_form) {
            EXPECT_EQ(newest.count(UnpackHeights(*packed_form).get()), 0u);
          }
        }
      }
    }
  }
  for (std::size_t i = 0; i < steps; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(SameBits(BitsOf(*WithHeights(history[i])), taken[i]));
  }
  EXPECT_TRUE(Dump(*stack, "rerun.txt") == expected);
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
