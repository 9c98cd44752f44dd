// The window's history of the steps within a budget: the controller keeps only every K-th
// step's structure (and the newest) once the older ones hold more than the budget, keeps
// every picture, says which step has no structure, and a Watch's re-run after an edit runs
// the steps from the nearest kept one again and ends with the pictures of a fresh run.
// Real steps on a small grid; the "picture" of a step is its structure's bytes, so equal
// pictures are equal structures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/message_log.h"
#include "base/platform.h"
#include "process/color_table.h"
#include "shell/kept_picture.h"
#include "shell/run_controller.h"
#include "support/structure_picture_system.h"
#include "support/sync_run_host.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

class WindowHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("vorlen_window_history_{}", ProcessId());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    testing::WriteTopRectangleLayout(dir_ / "layout.gds");
    ASSERT_EQ(LoadColorTable(fs::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors_), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }

  // The pictures of a fresh run of `process` by a window without a bound on its history.
  // older_bytes: what its history's steps before the newest hold.
  std::vector<std::vector<std::uint8_t>> FreshPictures(const fs::path& process,
                                                       std::uint64_t* older_bytes = nullptr) {
    testing::StructurePictureSystem system(colors_);
    MessageLog log(std::make_shared<DiscardLogSink>());
    SyncRunHost host(dir_ / "layout.gds", process);
    RunController controller(host, system, log);
    controller.SetHistoryBudget(0);
    controller.KeepHistory();
    controller.HandleLoadGds();
    controller.HandleRun();
    host.Run();
    EXPECT_EQ(controller.outcome(), RunOutcome::kCompleted);
    if (older_bytes) *older_bytes = controller.history().OlderBytes();
    return Pixels(controller);
  }
  static std::vector<std::vector<std::uint8_t>> Pixels(const RunController& controller) {
    std::vector<std::vector<std::uint8_t>> pixels;
    for (const KeptPicture& kept : controller.settled_images()) {
      StepImage image;
      EXPECT_TRUE(UnpackPicture(kept, image)) << kept.name;
      pixels.push_back(image.pixels);
    }
    return pixels;
  }

  fs::path dir_;
  ColorTable colors_;
};

// After every step: the history's older steps within the budget.
class BudgetWatcher : public StepObserver {
 public:
  explicit BudgetWatcher(const RunHistory& history) : history_(history) {}
  void StepDone(const StructureSnapshot&, const ProcessStep&) override {
    most_ = std::max(most_, history_.OlderBytes());
    kept_at_most_ = std::max(kept_at_most_, history_.keep_every());
  }
  std::uint64_t most() const { return most_; }
  std::int32_t keep_every() const { return kept_at_most_; }

 private:
  const RunHistory& history_;
  std::uint64_t most_ = 0;
  std::int32_t kept_at_most_ = 1;
};

TEST_F(WindowHistoryTest, TinyBudgetKeepsWithinItAndAWatchRerunGivesTheFreshRunsPictures) {
  const fs::path process = Write("process.txt", testing::EtchProcess(50));
  std::uint64_t unbounded = 0;
  const auto first_fresh = FreshPictures(process, &unbounded);
  ASSERT_EQ(first_fresh.size(), 16u);
  ASSERT_GT(unbounded, 0u);

  struct Case {
    std::uint64_t budget;  // bytes the older steps may hold
    bool some_dropped;     // the budget makes the history let go of steps
  };
  const Case cases[] = {
      {0, false},              // no bound: every step kept
      {unbounded, false},      // just enough
      {unbounded / 4, true},   // a few older steps
      {1, true},               // below one older step: only the newest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    Write("process.txt", testing::EtchProcess(50));
    testing::StructurePictureSystem system(colors_);
    auto sink = std::make_shared<MemoryLogSink>();
    MessageLog log(sink);
    SyncRunHost host(dir_ / "layout.gds", process);
    RunController controller(host, system, log);
    controller.SetHistoryBudget(c.budget);
    controller.KeepHistory();
    BudgetWatcher watcher(controller.history());
    controller.AddObserver(&watcher);
    controller.HandleLoadGds();
    controller.HandleRun();
    host.Run();
    ASSERT_EQ(controller.outcome(), RunOutcome::kCompleted);
    if (c.budget > 0) {
      EXPECT_LE(watcher.most(), c.budget);
    }
    EXPECT_EQ(watcher.keep_every() > 1, c.some_dropped);
    // Every picture stays, and they are a fresh run's.
    EXPECT_TRUE(Pixels(controller) == first_fresh);

    // A step the budget let go of has no structure and says so; a kept one has it.
    const auto& snapshots = controller.history().snapshots();
    ASSERT_EQ(snapshots.size(), 16u);
    bool any_dropped = false;
    for (std::int32_t index = 0; index < 16; ++index) {
      SCOPED_TRACE(index);
      const bool kept = snapshots[static_cast<std::size_t>(index)] != nullptr;
      any_dropped = any_dropped || !kept;
      EXPECT_EQ(controller.StepStructure(index) != nullptr, kept);
      const std::string line = controller.NotKeptLine(index);
      if (kept) {
        EXPECT_EQ(line, "");
      } else {
        EXPECT_EQ(line.rfind(fmt::format("Step {} is not kept: the history keeps every ", index + 1), 0), 0u)
            << line;
        EXPECT_NE(line.find("within --history-memory"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(any_dropped, c.some_dropped);
    EXPECT_NE(controller.StepStructure(15), nullptr);  // the newest always
    EXPECT_EQ(controller.NotKeptLine(16), "");         // beyond the run
    EXPECT_EQ(controller.NotKeptLine(-1), "");

    // Watch: step 12 changed; the run goes on from the nearest kept step before it.
    Write("process.txt", testing::EtchProcess(120));
    sink->Clear();
    controller.Rerun();
    host.Run();
    ASSERT_EQ(controller.outcome(), RunOutcome::kCompleted);
    const auto lines = sink->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Steps 1 to 11 unchanged: running from step 12"),
              lines.end());
    const std::int32_t start = controller.first_run_step();
    bool said_again = false;
    for (const std::string& line : lines) {
      said_again = said_again || line.find("again first: the history keeps every") != std::string::npos;
    }
    if (c.some_dropped) {
      EXPECT_LT(start, 12);
      EXPECT_TRUE(said_again);
    } else {
      EXPECT_EQ(start, 12);
      EXPECT_FALSE(said_again);
    }
    if (c.budget > 0) {
      EXPECT_LE(watcher.most(), c.budget);
    }
    EXPECT_TRUE(Pixels(controller) == FreshPictures(process)) << "the re-run's pictures differ";
  }
}

}  // namespace
}  // namespace vorlen
