// The run's history hands its steps out whole, though it keeps the older ones packed, and
// a step asked for again (a window does on every frame) is the same arrays, so that what
// is drawn from them is not made anew.

#include "run/run_history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "engine/history_packing.h"
#include "gds/gds_reader.h"
#include "process/color_table.h"
#include "process/process_reader.h"
#include "run/run_process.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

TEST(RunHistory, HandsOutEveryStepWholeAndTheSameArraysWhenAskedAgain) {
  ColorTable colors;
  ASSERT_EQ(LoadColorTable(fs::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors), 0);
  const fs::path example = fs::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";
  MessageLog log(std::make_shared<DiscardLogSink>());
  GdsDatabase database;
  ASSERT_EQ(ReadGdsFile(database, example / "layout.gds", log), 0);
  ProcessFile process;
  ASSERT_EQ(ReadProcessFileReported(process, example / "process.txt", colors, log), 0);
  process.grid_n = 120;
  RunHistory history;
  ASSERT_EQ(RunProcess(process, database, {}, {&history}, StopToken(), log).outcome,
            RunOutcome::kCompleted);
  const auto steps = static_cast<std::int32_t>(history.snapshots().size());
  ASSERT_EQ(steps, static_cast<std::int32_t>(process.steps.size()));

  bool any_packed = false;
  for (std::int32_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE(k);
    for (const LayerSnapshot& layer : history.snapshots()[static_cast<std::size_t>(k - 1)]->layers)
      any_packed = any_packed || layer.packed_bottom || layer.packed_top;
    // Nobody but the history holds the step between the two reads.
    std::vector<const void*> first;
    {
      const auto step = history.Step(k);
      ASSERT_NE(step, nullptr);
      EXPECT_EQ(step->step_number, k);
      for (const LayerSnapshot& layer : step->layers) {
        ASSERT_NE(layer.bottom, nullptr);
        ASSERT_NE(layer.top, nullptr);
        EXPECT_EQ(layer.packed_bottom, nullptr);
        EXPECT_EQ(layer.packed_top, nullptr);
        first.push_back(layer.bottom.get());
        first.push_back(layer.top.get());
      }
    }
    const auto again = history.Shared(k);
    std::vector<const void*> second;
    for (const LayerSnapshot& layer : again->layers) {
      second.push_back(layer.bottom.get());
      second.push_back(layer.top.get());
    }
    EXPECT_EQ(second, first);
  }
  EXPECT_TRUE(any_packed);  // else this run would not show what it is about
  EXPECT_EQ(history.Step(0), nullptr);
  EXPECT_EQ(history.Step(steps + 1), nullptr);
}

}  // namespace
}  // namespace vorlen

// The watch's history within a memory budget: which steps it keeps as a run goes on, what
// it counts, and the re-run's nearest kept step.
namespace vorlen {
namespace {

constexpr std::size_t kNodes = 1000;  // 4000 bytes an array
constexpr std::uint64_t kArray = kNodes * sizeof(float);

// Step `number` of a run in which every step gives the one layer a new top, no node of it
// equal to another array's (nothing to pack); the bottom stays the same array throughout.
StructureSnapshot StepSnapshot(std::int32_t number, const HeightArray& bottom) {
  StructureSnapshot s;
  s.step_number = number;
  LayerSnapshot layer;
  layer.bottom = bottom;
  auto top = std::make_shared<GridArray<float>>(kNodes, 0.0f);
  for (std::size_t i = 0; i < kNodes; ++i) (*top)[i] = static_cast<float>(number) + 0.001f * static_cast<float>(i);
  layer.top = top;
  s.layers.push_back(layer);
  return s;
}

std::vector<std::int32_t> KeptSteps(const RunHistory& history) {
  std::vector<std::int32_t> kept;
  for (std::size_t k = 0; k < history.snapshots().size(); ++k) {
    if (history.snapshots()[k]) kept.push_back(static_cast<std::int32_t>(k) + 1);
  }
  return kept;
}

void RunSteps(RunHistory& history, std::int32_t from, std::int32_t to, const HeightArray& bottom) {
  for (std::int32_t n = from; n <= to; ++n) history.StepDone(StepSnapshot(n, bottom), ProcessStep{});
}

TEST(RunHistoryBudget, KeepsEveryKthStepAndTheNewestWithinTheBudget) {
  struct Case {
    const char* name;
    std::uint64_t budget;
    std::int32_t every;
    std::vector<std::int32_t> kept;
  };
  const Case cases[] = {
      {"no budget: every step", 0, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"a budget the run stays within", 1ull << 30, 1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      // Fifteen older tops do not fit in eight arrays; seven do.
      {"every 2nd", 8 * kArray, 2, {2, 4, 6, 8, 10, 12, 14, 16}},
      {"every 8th", 2 * kArray, 8, {8, 16}},
      {"below one step: only the newest", 1, 16, {16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunHistory history;
    history.SetBudget(c.budget);
    const HeightArray bottom = std::make_shared<const GridArray<float>>(kNodes, 0.0f);
    for (std::int32_t n = 1; n <= 16; ++n) {
      RunSteps(history, n, n, bottom);
      if (c.budget > 0) {
        EXPECT_LE(history.OlderBytes(), c.budget) << "after step " << n;
      }
    }
    EXPECT_EQ(history.keep_every(), c.every);
    EXPECT_EQ(KeptSteps(history), c.kept);
    // The newest is there to go on from; a dropped step reads as null.
    ASSERT_NE(history.Step(16), nullptr);
    EXPECT_EQ(history.Step(16)->step_number, 16);
    if (c.every > 1) {
      EXPECT_EQ(history.Step(c.every - 1), nullptr);
    }
  }
}

TEST(RunHistoryBudget, CountsEachArrayOnceAndNotThoseOfTheNewest) {
  RunHistory history;
  history.SetBudget(kArray);
  const HeightArray bottom = std::make_shared<const GridArray<float>>(kNodes, 0.0f);
  // Steps that change nothing share every array with the newest: they cost nothing.
  const StructureSnapshot same = StepSnapshot(1, bottom);
  for (std::int32_t n = 1; n <= 10; ++n) {
    StructureSnapshot s = same;
    s.step_number = n;
    history.StepDone(s, ProcessStep{});
  }
  EXPECT_EQ(history.OlderBytes(), 0u);
  EXPECT_EQ(history.keep_every(), 1);
  EXPECT_EQ(KeptSteps(history).size(), 10u);
  // One step with a top of its own is one array more than the newest holds.
  history.StepDone(StepSnapshot(11, bottom), ProcessStep{});
  EXPECT_EQ(history.OlderBytes(), kArray);
  EXPECT_EQ(history.keep_every(), 1);
}

TEST(RunHistoryBudget, AReRunGoesOnFromTheNearestKeptStep) {
  RunHistory history;
  history.SetBudget(2 * kArray);
  const HeightArray bottom = std::make_shared<const GridArray<float>>(kNodes, 0.0f);
  RunSteps(history, 1, 16, bottom);
  ASSERT_EQ(KeptSteps(history), (std::vector<std::int32_t>{8, 16}));
  const std::pair<std::int32_t, std::int32_t> nearest[] = {
      {0, 0}, {1, 0}, {7, 0}, {8, 8}, {15, 8}, {16, 16}, {40, 16}, {-3, 0}};
  for (const auto& [number, kept] : nearest) EXPECT_EQ(history.KeptAtOrBefore(number), kept) << number;

  // A re-run from step 9 keeps steps 1 to 8 and adds its own, as the budget allows.
  history.StartRun(ProcessFile{}, {}, 8);
  RunSteps(history, 9, 20, bottom);
  EXPECT_EQ(KeptSteps(history), (std::vector<std::int32_t>{8, 16, 20}));
  EXPECT_EQ(history.Step(20)->step_number, 20);
  EXPECT_LE(history.OlderBytes(), 2 * kArray);

  // Clear forgets the thinning with the steps.
  history.Clear();
  EXPECT_EQ(history.keep_every(), 1);
  EXPECT_TRUE(history.snapshots().empty());
}

}  // namespace
}  // namespace vorlen
