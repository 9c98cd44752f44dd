// The window's Open report: the page of the window's last run from the steps its history
// keeps, every step listed with its picture, the browsed step in 3-D when its structure is
// kept, the measurements when a file is given, each report in a folder of its own.
// Real steps of a small process through the window's controller; the report is written
// into a scratch folder that stands in for the temporary one.

#include "window_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/message_log.h"
#include "base/platform.h"
#include "process/color_table.h"
#include "shell/run_controller.h"
#include "support/structure_picture_system.h"
#include "support/sync_run_host.h"

namespace vorlen {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The engine's steps, where the step titled `slow` takes a while and the one titled
// `failing` throws.
class ScriptedSystem : public testing::StructurePictureSystem {
 public:
  using StructurePictureSystem::StructurePictureSystem;
  void ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log) override {
    if (step.title == failing) throw std::runtime_error("no memory for the step");
    if (step.title == slow) {
      in_slow = true;
      // Long enough for the test's thread to ask for the stop meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    StructurePictureSystem::ExecuteStep(stack, step, log);
  }
  std::string slow, failing;
  std::atomic<bool> in_slow{false};
};

// The window's controller with a loaded layout and a history, its log kept.
struct Window {
  Window(const fs::path& dir, const ColorTable& colors, std::uint64_t history_budget = 0)
      : system(colors), host(dir / "layout.gds", dir / "process.txt"), controller(host, system, log) {
    controller.SetHistoryBudget(history_budget);
    controller.KeepHistory();
    controller.HandleLoadGds();
  }
  // Runs the process through (with stop, Stop is asked for while the slow step runs);
  // false when the run did not complete.
  bool Run(bool stop = false) {
    controller.HandleRun();
    host.Run([&] {
      if (stop && system.in_slow && !controller.stop_requested()) controller.HandleStop();
    });
    return controller.outcome() == RunOutcome::kCompleted;
  }
  ScriptedSystem system;
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  MessageLog log{sink};
  SyncRunHost host;
  RunController controller;
};

class WindowReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("vorlen_window_report_{}", ProcessId());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "temp");
    testing::WriteTopRectangleLayout(dir_ / "layout.gds");
    std::ofstream(dir_ / "process.txt", std::ios::binary) << testing::EtchProcess(50);
    ASSERT_EQ(LoadColorTable(fs::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors_), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }

  fs::path dir_;
  ColorTable colors_;
};

TEST_F(WindowReportTest, BeforeAnyRunSaysSoAndWritesNothing) {
  Window window(dir_, colors_);
  EXPECT_FALSE(WriteWindowReportInto(window.controller, std::nullopt, dir_ / "temp", window.log));
  EXPECT_NE(window.sink->Text().find("No run to report: run a process first"), std::string::npos)
      << window.sink->Text();
  EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
}

TEST_F(WindowReportTest, ListsEveryStepWithItsPictureAndShowsTheBrowsedKeptStepIn3D) {
  struct Case {
    std::uint64_t budget;       // the history's budget: 0 keeps every step, 1 only the newest
    std::int32_t browsed;       // picture index the window shows
    bool in_3d;                 // its structure is kept, so the page shows it in 3-D
  };
  const Case cases[] = {
      {0, 15, true},  // the last step
      {0, 4, true},   // an earlier one
      {1, 15, true},  // the newest is always kept
      {1, 4, false},  // let go of: listed with its picture, no 3-D view
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("budget {} browsed {}", c.budget, c.browsed));
    const fs::path temporary = dir_ / fmt::format("temp {} {}", c.budget, c.browsed);
    fs::create_directories(temporary);
    Window window(dir_, colors_, c.budget);
    ASSERT_TRUE(window.Run()) << window.sink->Text();
    RunController& controller = window.controller;
    MessageLog& log = window.log;
    const auto& sink = window.sink;
    ASSERT_EQ(controller.step_images().size(), 16u);
    controller.BrowseTo(c.browsed);
    ASSERT_EQ(controller.current_image(), c.browsed);
    ASSERT_EQ(controller.StepStructure(c.browsed) != nullptr, c.in_3d);

    const auto page = WriteWindowReportInto(controller, std::nullopt, temporary, log);
    ASSERT_TRUE(page) << sink->Text();
    EXPECT_EQ(*page, temporary / "Vorlen process report" / "index.html");
    EXPECT_NE(sink->Text().find("Report saved to"), std::string::npos) << sink->Text();
    const std::string html = ReadText(*page);
    const ProcessFile& process = controller.history().process();
    for (std::int32_t k = 1; k <= 16; ++k) {
      SCOPED_TRACE(k);
      const std::string title = process.steps[static_cast<std::size_t>(k - 1)].title;
      EXPECT_NE(html.find(fmt::format("<li id=\"step-{}\"><h3>Step {}: {}", k, k, title)), std::string::npos);
      // Its picture beside the page, under the name the page gives it.
      const fs::path picture = page->parent_path() / "pictures" / fmt::format("{:03d} {}.png", k, title);
      EXPECT_TRUE(fs::is_regular_file(picture)) << picture;
    }
    const std::size_t scene = html.find("id=\"vorlen-scene\"");
    EXPECT_EQ(scene != std::string::npos, c.in_3d);
    EXPECT_EQ(sink->Text().find(fmt::format("Step {} is not kept", c.browsed + 1)) != std::string::npos, !c.in_3d)
        << sink->Text();
    if (c.in_3d) {
      // One step in 3-D, the browsed one.
      const std::string json = html.substr(scene, html.find("</script>", scene) - scene);
      EXPECT_NE(json.find(fmt::format("\"steps\":[{{\"number\":{},", c.browsed + 1)), std::string::npos);
      EXPECT_EQ(json.find("\"number\":", json.find("\"number\":") + 1), std::string::npos);
    }

    // Open report again: a folder of its own, the first one left as it was.
    const auto again = WriteWindowReportInto(controller, std::nullopt, temporary, log);
    ASSERT_TRUE(again) << sink->Text();
    EXPECT_EQ(*again, temporary / "Vorlen process report (2)" / "index.html");
    EXPECT_EQ(ReadText(*page), html);
  }
}

TEST_F(WindowReportTest, MeasurementsGoIntoThePageAndAFaultyFileWritesNothing) {
  Window window(dir_, colors_);
  ASSERT_TRUE(window.Run()) << window.sink->Text();
  const RunController& controller = window.controller;
  MessageLog& log = window.log;
  const auto& sink = window.sink;

  const fs::path good = Write("good.txt", "thickness -name oxide_left -layer ox -at 7,4\n");
  const auto page = WriteWindowReportInto(controller, good, dir_ / "temp", log);
  ASSERT_TRUE(page) << sink->Text();
  const std::string html = ReadText(*page);
  EXPECT_NE(html.find("<table class=\"results\">"), std::string::npos);
  EXPECT_NE(html.find("<td>oxide_left</td>"), std::string::npos) << html.substr(html.find("results"), 600);

  sink->Clear();
  const fs::path faulty = Write("faulty.txt", "thickness -name nowhere -layer no_such_layer -at 7,4\n");
  EXPECT_FALSE(WriteWindowReportInto(controller, faulty, dir_ / "temp", log));
  EXPECT_NE(sink->Text().find("no_such_layer"), std::string::npos) << sink->Text();
  EXPECT_FALSE(fs::exists(dir_ / "temp" / "Vorlen process report (2)"));
}

TEST_F(WindowReportTest, ARunStoppedOrFailedPartWaySaysWhereItEnded) {
  struct Case {
    const char* name;
    bool stop;           // Stop while the slow step runs
    const char* notice;  // under the page's heading
  };
  const Case cases[] = {
      {"stopped", true, "Stopped after step 8 of 16: the steps after it did not run."},
      {"failed", false, "The run failed after step 7 of 16: the page shows the steps up to there."},
      {"whole", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path temporary = dir_ / c.name;
    fs::create_directories(temporary);
    Window window(dir_, colors_);
    if (c.stop) window.system.slow = "e5 etching";  // step 8
    if (std::string(c.name) == "failed") window.system.failing = "e5 etching";
    window.Run(c.stop);
    const auto page = WriteWindowReportInto(window.controller, std::nullopt, temporary, window.log);
    ASSERT_TRUE(page) << window.sink->Text();
    const std::string html = ReadText(*page);
    const std::size_t notice = html.find("<p class=\"notice\">");
    if (c.notice[0] == '\0') {
      EXPECT_EQ(notice, std::string::npos);
    } else {
      EXPECT_NE(html.find(std::string("<p class=\"notice\">") + c.notice + "</p>"), std::string::npos)
          << html.substr(notice == std::string::npos ? 0 : notice, 200) << window.sink->Text();
    }
  }
}

}  // namespace
}  // namespace vorlen
