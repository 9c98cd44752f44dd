// The run's history hands its steps out whole, though it keeps the older ones packed, and
// a step asked for again (a window does on every frame) is the same arrays, so that what
// is drawn from them is not made anew.

#include "run/run_history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
  ASSERT_EQ(LoadColorTable(fs::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt"), 0);
  const fs::path example = fs::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";
  MessageLog log(std::make_shared<DiscardLogSink>());
  GdsDatabase database;
  ASSERT_EQ(ReadGdsFile(database, example / "layout.gds", log), 0);
  ProcessFile process;
  ASSERT_EQ(ReadProcessFileReported(process, example / "process.txt", log), 0);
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
