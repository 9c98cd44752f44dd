// The run controller without a window: a host that hands steps to real worker threads
// and runs their step-done on the test's thread (in the Windows build through the Win32
// window's own hand-off, see run_host_fixture.h), and a fake system whose steps and
// pictures are trivial.

#include "shell/run_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/message_log.h"
#include "base/platform.h"
#include "render/scaled_copy.h"
#include "shell/image_export.h"
#include "shell/window_layout.h"
#include "shell/run_host_fixture.h"

namespace vorlen {
namespace {

// Process "files" are step title lists keyed by path; "bad.txt" fails the setup.
class FakeSystem : public RunSystem {
 public:
  // An entry decides whether a setup succeeds: BuildStack turns each title into one step, and a
  // path without an entry fails. Tests edit the lists between runs to play a user who changed the
  // process file.
  std::map<std::filesystem::path, std::vector<std::string>> processes;
  std::map<std::filesystem::path, int> gds_codes;  // missing: 0
  std::string failing_title;                       // ExecuteStep throws for it
  std::string failing_capture;                     // Capture throws for it
  bool setup_runs_out_of_memory = false;
  bool reader_runs_out_of_memory = false;
  // Larger pictures, drawn like a structure over a background; each is kept in captured.
  std::int32_t picture_width = 0, picture_height = 0;
  // Filled by Drawn alone, so it stays empty for the two-pixel pictures. The pictures of the first
  // run lie in step order: index 0 holds step 1.
  std::vector<StepImage> captured;
  // Written on the worker thread by ExecuteStep and read by the test only after the run has
  // finished.
  std::thread::id step_thread;
  int released = 0;

  // The faults come first and leave the database untouched: memory exhaustion as an exception, a
  // reader error as a nonzero code. Success adds one cell named after the file, so "chip.gds"
  // gives the cell "chip", and BuildStack relies on that cell being there.
  int ReadGds(const std::filesystem::path& path, GdsDatabase& database, MessageLog&) override {
    if (reader_runs_out_of_memory) throw std::bad_alloc();
    const auto it = gds_codes.find(path);
    if (it != gds_codes.end() && it->second != 0) return it->second;
    database.db_unit_um = 0.001;
    database.cells.push_back(std::make_unique<GdsCell>());
    database.cells.back()->name = path.stem().string();
    return 0;
  }
  // Fails in two ways that the controller reports differently: std::bad_alloc ends as
  // RunOutcome::kSetupFailed, an unknown path as SetupError and RunOutcome::kSetupFault. Both are
  // thrown before a stack exists, so a failed setup leaves nothing to release.
  std::unique_ptr<LayerStack> BuildStack(const std::filesystem::path& process_path,
                                         const GdsDatabase& database, MessageLog& log) override {
    if (setup_runs_out_of_memory) throw std::bad_alloc();
    const auto it = processes.find(process_path);
    if (it == processes.end()) {
      // The reason is logged here before the throw, as the tests look for this very line in the
      // log after a failed setup.
      log.AddLine("Error: cannot open file");
      throw SetupError("cannot open file");
    }
    auto stack = std::make_unique<LayerStack>();
    stack->process.cell_name = database.cells.at(0)->name;
    // Only the title is set and the other fields keep their defaults, so two steps of this fake
    // differ in nothing but their titles. The re-run tests rest on that when they rename one step
    // to change it.
    for (const auto& title : it->second) {
      ProcessStep step;
      step.title = title;
      stack->process.steps.push_back(step);
    }
    return stack;
  }
  // Runs on the worker thread. The "Executing" line is logged before the failure is thrown, so a
  // failing step leaves that line in the log too.
  void ExecuteStep(LayerStack&, const ProcessStep& step, MessageLog& log) override {
    step_thread = std::this_thread::get_id();
    log.AddLine(fmt::format("Executing {} ...", step.title));
    if (step.title == failing_title) throw std::runtime_error("out of memory");
  }
  // Makes the picture in one of two forms: two opaque white pixels by default, or a drawn one once
  // a test sets picture_width. The name carries the running counter in three digits, so counter 7
  // and "Substrate" give "007 Substrate".
  StepImage Capture(const ProcessFile& process, const StructureSnapshot&, const ProcessStep& step,
                    std::int32_t counter) override {
    if (step.title == failing_capture) throw std::runtime_error("picture too large");
    if (picture_width > 0) return Drawn(counter, step);
    StepImage image;
    image.width = 2;
    image.height = 1;
    // Two pixels of four bytes each: 2 * 1 * 4 = 8.
    image.pixels.assign(8, 0xFF);
    image.name = fmt::format("{:03d} {}", counter, step.title);
    image.pixels[0] = static_cast<std::uint8_t>(process.steps.size());
    return image;
  }
  void ReleaseStack(LayerStack&) override { ++released; }

 private:
  // A grey background, a shaded band that grows with the step, and translucent spots
  // (alpha below 255, as the GL leaves it where layers blend).
  StepImage Drawn(std::int32_t counter, const ProcessStep& step) {
    StepImage image;
    image.width = picture_width;
    image.height = picture_height;
    image.name = fmt::format("{:03d} {}", counter, step.title);
    // The cast widens the product before it is multiplied out, so the byte count is not computed
    // in 32 bits. For 480 x 320 it is 614,400.
    image.pixels.resize(static_cast<std::size_t>(picture_width) * picture_height * 4);
    for (std::int32_t y = 0; y < picture_height; ++y) {
      for (std::int32_t x = 0; x < picture_width; ++x) {
        std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * picture_width + x) * 4];
        // The counter moves the lower edge of the band, so no two steps of a run draw the same
        // picture. At a height of 320, step 1 fills rows 0 to 83 (80 + 4) and step 12 rows 0 to
        // 127 (80 + 48). At a width of 480 the band starts at column 97.
        const bool band = y < picture_height / 4 + counter * 4 && x > picture_width / 5;
        // The shade also depends on the counter: 49 for step 1 and 148 for step 12. From counter
        // 24 on the sum is 256 or more and wraps in the byte.
        p[0] = band ? static_cast<std::uint8_t>(40 + counter * 9) : 230;
        p[1] = band ? static_cast<std::uint8_t>(60 + (x * 3 + y) % 50) : 230;
        p[2] = band ? 200 : 230;
        // Within a width of 480 the translucent columns are 97, 194, 291 and 388. Column 0 is a
        // multiple of 97 as well, but it lies outside the band.
        p[3] = band && x % 97 == 0 ? 128 : 255;
      }
    }
    // The copy is taken before the picture goes to the controller, so a test can compare what the
    // controller kept with pixels that never passed through its store.
    captured.push_back(image);
    return image;
  }
};

// Wires a controller to the test host and the fake system. A test queues a file choice and gives
// the command through LoadGds or Run, then drives the steps with host.FinishStep or
// host.FinishRun, and reads the result from the controller, the log sink and what the host
// recorded. The process "bad.txt" has no entry, which is what makes its setup fail.
class RunControllerTest : public ::testing::Test {
 protected:
  RunControllerTest() : log(sink) {
    system.processes["five.txt"] = {"Substrate", "oxide deposition", "resist coating",
                                    "poly etch", "Strip"};
    system.processes["two.txt"] = {"Substrate", "nitride deposition"};
    system.processes["one.txt"] = {"Substrate"};
  }

  // The choice must be queued before the command, since the host answers the file dialog from
  // gds_choices.
  void LoadGds(const std::string& path = "chip.gds") {
    host.gds_choices.push_back(path);
    controller.HandleLoadGds();
  }
  // Returns while the first step is still pending, or with no run at all if the setup failed. A
  // test that wants the result must call host.FinishStep or host.FinishRun next.
  void Run(const std::string& process) {
    host.process_choices.push_back(process);
    controller.HandleRun();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& image : controller.step_images()) names.push_back(image.name);
    return names;
  }
  // Compares whole lines, so lines that contain an elapsed time need LogHasPrefix instead. A Run
  // or Rerun starts the log afresh, so a line found after it belongs to that command and not to an
  // earlier one.
  bool LogHas(const std::string& line) const {
    const auto lines = sink->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool LogHasPrefix(const std::string& prefix) const {
    for (const auto& line : sink->Lines()) {
      // With start position 0, rfind can match only at the beginning of the line, which makes this
      // a starts-with test.
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // The declaration order matters: members are built from top to bottom, so the sink must exist
  // before the log that the constructor builds on it, and the log, host and system before the
  // controller. Destruction goes the other way, so the controller goes first.
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  MessageLog log;
  TestRunHost host;
  FakeSystem system;
  RunController controller{host, system, log};
};

// The arguments are in the order save, run, stop, load. The about flag keeps the default of
// MenuState, as no rule ever greys that item.
MenuState Menus(bool save, bool run, bool stop, bool load) {
  MenuState state;
  state.save_images = save;
  state.run_process = run;
  state.stop = stop;
  state.load_gdsii = load;
  return state;
}

TEST(MenuRules, EachItemFollowsItsRule) {
  struct Case {
    const char* name;
    bool pictures, database, running, stop_requested;
    MenuState expected;
  };
  // Two rows are less plain than the others. "after a run" keeps stop_requested set and shows that
  // an old request has no effect once nothing is running. The last row has pictures but no
  // database: saving is possible, running is not.
  const Case cases[] = {
      {"at start", false, false, false, false, Menus(false, false, false, true)},
      {"layout loaded", false, true, false, false, Menus(false, true, false, true)},
      {"running", false, true, true, false, Menus(false, false, true, false)},
      {"running with pictures", true, true, true, false, Menus(false, false, true, false)},
      {"stop requested", true, true, true, true, Menus(false, false, false, false)},
      {"after a run", true, true, false, true, Menus(true, true, false, true)},
      {"pictures, layout load failed first", true, false, false, false,
       Menus(true, false, false, true)},
  };
  for (const auto& c : cases) {
    const MenuState state = UpdateMenus(c.pictures, c.database, c.running, c.stop_requested);
    EXPECT_EQ(state, c.expected) << c.name;
    EXPECT_TRUE(state.about) << c.name;
  }
  EXPECT_EQ(DisableMenus(), Menus(false, false, false, false));
  EXPECT_TRUE(DisableMenus().about);
}

TEST(Browsing, WrapsAtBothEnds) {
  struct Case {
    std::int32_t current, count, left, right;
  };
  // From picture 0 of 3, left wraps to 2, and from picture 2, right wraps to 0. With a single
  // picture both directions stay at 0.
  const Case cases[] = {{0, 3, 2, 1}, {1, 3, 0, 2}, {2, 3, 1, 0}, {0, 1, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(BrowseLeft(c.current, c.count), c.left) << c.current << " of " << c.count;
    EXPECT_EQ(BrowseRight(c.current, c.count), c.right) << c.current << " of " << c.count;
  }
}

TEST(WindowLayout, SizeFollowsTheScreenAndTheRenderAreaTakesSixtyPercent) {
  struct Case {
    std::int32_t screen_w, screen_h, x, y, w, h;
  };
  // Each side is limited to 1200 x 800 on its own and the rest of the screen is halved: (1920 -
  // 1200) / 2 = 360 and (1080 - 800) / 2 = 140. At 1201 x 801 the one spare pixel halves to 0. At
  // 800 x 1080 only the height is limited.
  const Case cases[] = {{1024, 768, 0, 0, 1024, 768},
                        {1920, 1080, 360, 140, 1200, 800},
                        {1201, 801, 0, 0, 1200, 800},
                        {800, 1080, 0, 140, 800, 800}};
  for (const auto& c : cases) {
    const WindowGeometry g = MainWindowGeometry(c.screen_w, c.screen_h);
    EXPECT_EQ(g.x, c.x) << c.screen_w;
    EXPECT_EQ(g.y, c.y) << c.screen_w;
    EXPECT_EQ(g.width, c.w) << c.screen_w;
    EXPECT_EQ(g.height, c.h) << c.screen_w;
  }
  // The sixty percent are taken from the full client height, not from what the 22 leave over: 700
  // * 0.6 = 420. The panel gets the remaining 258.
  const ClientLayout layout = LayoutClient(700, 22);
  EXPECT_EQ(layout.render_height, 420);
  EXPECT_EQ(layout.panel_height, 700 - 22 - 420);
  EXPECT_EQ(LayoutClient(777, 0).render_height, 466);  // 466.2 truncated
  // The plain subtraction would give -22 here, so the panel height has to stop at 0.
  EXPECT_EQ(LayoutClient(0, 22).panel_height, 0);
}

TEST_F(RunControllerTest, WholeRunLogsInOrderAndMenusFollowTheRun) {
  LoadGds();
  ASSERT_NE(controller.database(), nullptr);
  EXPECT_EQ(host.gds_text, "chip.gds");
  // Drops the states recorded by the layout load, so that front() below is the first state set by
  // the Run command.
  host.menus.clear();

  Run("two.txt");
  ASSERT_TRUE(controller.running());
  EXPECT_EQ(host.process_text, "two.txt");
  // Greyed while the command works, then the running rules: only Stop and About.
  ASSERT_GE(host.menus.size(), 2u);
  EXPECT_EQ(host.menus.front(), DisableMenus());
  EXPECT_EQ(host.menus.back(), Menus(false, false, true, false));

  // Finishing the first of the two steps starts the second, so the controller is still running
  // with one picture taken.
  host.FinishStep();
  EXPECT_TRUE(controller.running());
  EXPECT_EQ(controller.step_images().size(), 1u);
  host.FinishRun();
  EXPECT_FALSE(controller.running());
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));
  // The steps must run off the test's thread, which plays the part of the window's thread.
  EXPECT_NE(system.step_thread, std::this_thread::get_id());

  const std::vector<std::string> expected_start = {
      "--- Handling \"Run\" command ---", "", "EXECUTING PROCESS STEPS", "Executing Substrate ..."};
  auto lines = sink->Lines();
  // An assertion and not an expectation, because the lines up to index 9 are read below and a
  // shorter log would be read past its end.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected_start);
  // Times vary from run to run, so only the fixed text around them is compared.
  EXPECT_TRUE(lines[4].starts_with("Completed in ")) << lines[4];
  EXPECT_EQ(lines[5], "Executing nitride deposition ...");
  EXPECT_TRUE(lines[7].starts_with("All process steps completed in ")) << lines[7];
  EXPECT_TRUE(lines[7].ends_with(" sec"));
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "Use left and right arrows to browse through the process steps");

  EXPECT_EQ(Names(), (std::vector<std::string>{"001 Substrate", "002 nitride deposition"}));
  // The index counts from 0: after the run the last picture, number 2, is the current one.
  EXPECT_EQ(controller.current_image(), 1);
  EXPECT_EQ(host.shown.back(), "002 nitride deposition");
}

TEST_F(RunControllerTest, PictureNumbersGoOnAcrossRuns) {
  LoadGds();
  Run("one.txt");
  host.FinishRun();
  EXPECT_EQ(Names(), (std::vector<std::string>{"001 Substrate"}));

  Run("five.txt");
  host.FinishRun();
  ASSERT_EQ(controller.step_images().size(), 5u);  // the first run's picture is gone
  EXPECT_EQ(Names().front(), "002 Substrate");
  EXPECT_EQ(Names().back(), "006 Strip");

  Run("two.txt");
  host.FinishRun();
  EXPECT_EQ(Names(), (std::vector<std::string>{"007 Substrate", "008 nitride deposition"}));
  // The counter holds the next number to give out: 1 + 5 + 2 = 8 pictures were taken, so it stands
  // at 9. The pictures themselves are replaced by each run, but their numbers are not used again.
  EXPECT_EQ(controller.step_counter(), 9);
}

TEST_F(RunControllerTest, StopLetsTheRunningStepFinishAndEndsTheRun) {
  struct Case {
    const char* process;
    int steps_before_stop;
    std::size_t pictures;
  };
  // Stop during the first of five steps, and during the last step of two.
  const Case cases[] = {{"five.txt", 0, 1}, {"two.txt", 1, 2}};
  LoadGds();
  for (const auto& c : cases) {
    Run(c.process);
    for (int i = 0; i < c.steps_before_stop; ++i) host.FinishStep();
    controller.HandleStop();
    EXPECT_TRUE(LogHas("Handling \"Stop\" request: wait for current process step to complete"));
    // Stop itself is greyed as well, so it cannot be asked for twice. The other items stay grey
    // until the pending step is done.
    EXPECT_EQ(host.menus.back(), Menus(false, false, false, false)) << c.process;
    EXPECT_TRUE(controller.running());
    ASSERT_TRUE(host.StepPending());
    // Delivers the step that was running when Stop came. Its picture is still taken, and only then
    // does the controller act on the request instead of starting the next step.
    host.FinishStep();
    EXPECT_FALSE(host.StepPending()) << c.process << ": no step after Stop";
    EXPECT_FALSE(controller.running());
    EXPECT_EQ(controller.step_images().size(), c.pictures) << c.process;
    // A stopped run closes with the same line as a full one; only a failure leaves it out.
    EXPECT_TRUE(LogHasPrefix("All process steps completed in ")) << c.process;
    EXPECT_EQ(host.menus.back(), Menus(true, true, false, true)) << c.process;
  }
  // A new run clears the request.
  Run("two.txt");
  host.FinishRun();
  EXPECT_EQ(controller.step_images().size(), 2u);
}

TEST_F(RunControllerTest, CloseWaitsForTheRunningStepAndCloseWhenIdleQuitsAtOnce) {
  LoadGds();
  Run("five.txt");
  controller.HandleClose();
  // Quitting now would pull the structure away from under the worker, so the request is only noted
  // until the step reports back.
  EXPECT_EQ(host.quits, 0);
  EXPECT_TRUE(controller.close_requested());
  EXPECT_TRUE(LogHas("Closing application: wait for current process thread to complete"));
  host.FinishStep();
  EXPECT_EQ(host.quits, 1);
  EXPECT_FALSE(host.StepPending());
  EXPECT_EQ(controller.step_images().size(), 1u);  // the step in progress was captured
  EXPECT_TRUE(LogHasPrefix("All process steps completed in "));

  // A second controller on the same host, so its quit adds to the same count and brings it from 1
  // to 2.
  RunController idle(host, system, log);
  idle.HandleClose();
  EXPECT_EQ(host.quits, 2);
}

TEST_F(RunControllerTest, CancelAndSetupFaultLeaveThePreviousRun) {
  LoadGds();
  Run("two.txt");
  host.FinishRun();
  // Kept to compare addresses later: the same pointer means that the stack of the finished run was
  // not replaced.
  const LayerStack* first_stack = controller.stack();

  Run("");  // never a key of the fake: setup fails
  host.process_choices.push_back(std::nullopt);
  controller.HandleRun();  // cancel
  EXPECT_TRUE(LogHas("Process file selection failed"));
  EXPECT_EQ(controller.stack(), first_stack);
  EXPECT_EQ(Names(), (std::vector<std::string>{"001 Substrate", "002 nitride deposition"}));
  EXPECT_EQ(host.process_text, "two.txt");
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));

  Run("bad.txt");
  EXPECT_TRUE(LogHas("Error: cannot open file"));
  EXPECT_FALSE(controller.running());
  EXPECT_EQ(controller.stack(), first_stack);
  EXPECT_EQ(controller.step_images().size(), 2u);
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));

  // The last of two pictures is shown, so right wraps to the first and left wraps back. This also
  // shows that the pictures survived the failed commands in a usable state.
  controller.BrowseRight();
  EXPECT_EQ(host.shown.back(), "001 Substrate");
  controller.BrowseLeft();
  EXPECT_EQ(host.shown.back(), "002 nitride deposition");
}

// Without pictures there is no valid index to wrap to, so both commands must return before the
// host is asked to show anything.
TEST_F(RunControllerTest, BrowsingWithoutPicturesDoesNothing) {
  controller.BrowseLeft();
  controller.BrowseRight();
  EXPECT_TRUE(host.shown.empty());
}

TEST_F(RunControllerTest, FailedStepEndsTheRunWithItsReasonAndMenusComeBack) {
  LoadGds();
  Run("two.txt");
  host.FinishRun();
  ASSERT_EQ(controller.step_images().size(), 2u);

  // This is step 2 of "five.txt", so step 1 completes and leaves a picture before the run ends.
  system.failing_title = "oxide deposition";
  Run("five.txt");
  host.FinishRun();
  EXPECT_FALSE(controller.running());
  EXPECT_TRUE(LogHas("ERROR: step oxide deposition failed: out of memory"));
  // No claim of completion, but the browsing hint for the pictures that were taken.
  EXPECT_FALSE(LogHasPrefix("All process steps completed"));
  EXPECT_TRUE(LogHas("Use left and right arrows to browse through the process steps"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"003 Substrate"}));
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));

  // The next run starts afresh.
  system.failing_title.clear();
  Run("one.txt");
  host.FinishRun();
  // The failed step used up no number: "003" was the last picture taken, and the next run goes on
  // with "004".
  EXPECT_EQ(Names(), (std::vector<std::string>{"004 Substrate"}));
  EXPECT_TRUE(LogHasPrefix("All process steps completed in "));
}

TEST_F(RunControllerTest, FaultsBeyondTheReadersEndTheCommandWithAnErrorLine) {
  LoadGds();
  Run("two.txt");
  host.FinishRun();

  // A picture that cannot be made ends the run like a failed step.
  system.failing_capture = "nitride deposition";
  Run("two.txt");
  host.FinishRun();
  // The step itself succeeded and only its picture failed, yet the log and the menus treat both
  // alike.
  EXPECT_TRUE(LogHas("ERROR: step nitride deposition failed: picture too large"));
  EXPECT_FALSE(controller.running());
  EXPECT_EQ(Names(), (std::vector<std::string>{"003 Substrate"}));
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));
  system.failing_capture.clear();
  const LayerStack* first_stack = controller.stack();

  // Memory running out in the setup: the previous run stays, and the log says why.
  system.setup_runs_out_of_memory = true;
  Run("five.txt");
  EXPECT_TRUE(LogHas("ERROR: structure setup failed: std::bad_alloc"));
  // A setup that fails must not have touched the old run. The stack is the same object, and the
  // one picture left by the run above is still there.
  EXPECT_EQ(controller.stack(), first_stack);
  EXPECT_EQ(controller.step_images().size(), 1u);
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));

  // ... and in the reader: the loaded layout stays.
  const GdsDatabase* loaded = controller.database();
  system.reader_runs_out_of_memory = true;
  LoadGds("big.gds");
  EXPECT_TRUE(LogHas("ERROR: std::bad_alloc"));
  // The layout, its path and the right to run are kept together, so a failed read never leaves the
  // path of one file beside the contents of another.
  EXPECT_EQ(controller.database(), loaded);
  EXPECT_EQ(controller.gds_path(), "chip.gds");
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));
}

// Records what the run hands its observers; throws for the step titled `failing`.
class RecordingObserver : public StepObserver {
 public:
  // Several observers can share one list, which records the order between them and not just within
  // each. It must be set before a run, since both methods write through it unchecked.
  std::vector<std::string>* calls = nullptr;
  std::string name;
  std::string failing;
  // The call is recorded before the throw, so the list includes the very call that failed.
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override {
    calls->push_back(fmt::format("{} {} {}", name, snapshot.step_number, step.title));
    if (step.title == failing) throw std::runtime_error("disk full");
  }
  void RunEnded(bool completed) override {
    calls->push_back(fmt::format("{} ended {}", name, completed ? "completed" : "failed"));
  }
};

TEST_F(RunControllerTest, ObserversSeeEveryStepInOrderAfterThePicture) {
  std::vector<std::string> calls;
  RecordingObserver first, second;
  first.calls = second.calls = &calls;
  first.name = "first";
  second.name = "second";
  controller.AddObserver(&first);
  controller.AddObserver(&second);
  LoadGds();
  Run("two.txt");
  // Only the first step is finished here, so the names below show the state between two steps.
  host.FinishStep();
  // The picture of the step exists when the observers hear of it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"001 Substrate"}));
  host.FinishRun();
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1 Substrate", "second 1 Substrate",
                                             "first 2 nitride deposition",
                                             "second 2 nitride deposition", "first ended completed",
                                             "second ended completed"}));
  EXPECT_EQ(controller.outcome(), RunOutcome::kCompleted);

  // An observer that fails ends the run like a failed step; the ones after it are not
  // called for that step.
  calls.clear();
  // Only the first observer fails. The second therefore misses step 2, but both still hear that
  // the run ended, and that it failed.
  first.failing = "nitride deposition";
  Run("two.txt");
  host.FinishRun();
  EXPECT_TRUE(LogHas("ERROR: step nitride deposition failed: disk full"));
  EXPECT_EQ(controller.outcome(), RunOutcome::kStepFailed);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1 Substrate", "second 1 Substrate",
                                             "first 2 nitride deposition", "first ended failed",
                                             "second ended failed"}));
  EXPECT_FALSE(controller.running());
  const auto lines = sink->Lines();
  ASSERT_GE(lines.size(), 3u);
  // Checks the end of the log from the back, since the number of lines before it is of no
  // interest: the reason, a blank line and the browsing hint, with no completion line between
  // them.
  EXPECT_EQ(lines[lines.size() - 3], "ERROR: step nitride deposition failed: disk full");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "Use left and right arrows to browse through the process steps");
}

TEST_F(RunControllerTest, OutcomeTellsHowTheLastRunEnded) {
  // The cases below follow one another on the same controller, so each also shows that the outcome
  // of the command before it is overwritten.
  EXPECT_EQ(controller.outcome(), RunOutcome::kNone);
  LoadGds();
  Run("missing.txt");
  EXPECT_EQ(controller.outcome(), RunOutcome::kSetupFault);
  system.setup_runs_out_of_memory = true;
  Run("two.txt");
  EXPECT_EQ(controller.outcome(), RunOutcome::kSetupFailed);
  // Must be cleared before the last case, or that run would end in the setup and never reach the
  // failing step.
  system.setup_runs_out_of_memory = false;
  host.process_choices.push_back(std::nullopt);
  controller.HandleRun();
  EXPECT_EQ(controller.outcome(), RunOutcome::kNoFile);
  system.failing_title = "nitride deposition";
  Run("two.txt");
  host.FinishRun();
  EXPECT_EQ(controller.outcome(), RunOutcome::kStepFailed);
}

// Re-runs of the last process file after its steps were edited in place.
TEST_F(RunControllerTest, RerunStartsAtTheFirstChangedStepAndKeepsTheEarlierPictures) {
  // Must come before the run: snapshots are kept only from then on, and a re-run can start in the
  // middle only where a snapshot exists.
  controller.KeepHistory();
  LoadGds();
  Run("five.txt");
  host.FinishRun();
  ASSERT_EQ(controller.history().snapshots().size(), 5u);
  // The serial identifies the picture itself. Equal names would not prove that it was kept, as a
  // repeated step could be given the same name.
  const std::uint64_t first_picture = controller.step_images()[0].serial;
  controller.BrowseRight();  // wraps to the first picture
  ASSERT_EQ(controller.current_image(), 0);

  // Collects the steps that really ran under the latest command, since the log holds nothing
  // older.
  auto executed = [&] {
    std::vector<std::string> titles;
    for (const auto& line : sink->Lines()) {
      if (line.starts_with("Executing ")) titles.push_back(line);
    }
    return titles;
  };

  // Index 3 is step 4, so steps 1 to 3 can be taken over. Step 5 keeps its title but must run
  // again, because it builds on the result of step 4.
  system.processes["five.txt"][3] = "poly etch again";
  controller.Rerun();
  host.FinishRun();
  EXPECT_TRUE(LogHas("Steps 1 to 3 unchanged: running from step 4"));
  EXPECT_EQ(executed(), (std::vector<std::string>{"Executing poly etch again ...",
                                                  "Executing Strip ..."}));
  EXPECT_TRUE(LogHasPrefix("All process steps completed in "));
  // Named as the run they continue named them; the unchanged ones are the same pictures,
  // and the one the user was looking at stays shown.
  EXPECT_EQ(Names(), (std::vector<std::string>{"001 Substrate", "002 oxide deposition",
                                               "003 resist coating", "004 poly etch again",
                                               "005 Strip"}));
  EXPECT_EQ(controller.step_images()[0].serial, first_picture);
  EXPECT_EQ(controller.current_image(), 0);
  // Step numbers count from 1, here and in history().Step, unlike the picture index above.
  EXPECT_EQ(controller.first_run_step(), 4);
  // Three snapshots are kept and two are new. Those of the old steps 4 and 5 must be gone, or
  // there would be seven.
  EXPECT_EQ(controller.history().snapshots().size(), 5u);
  EXPECT_EQ(controller.history().Step(5)->title, "Strip");

  // The same file again: nothing runs and nothing changes.
  controller.Rerun();
  EXPECT_FALSE(controller.running());
  EXPECT_TRUE(LogHas("No step changed"));
  EXPECT_TRUE(executed().empty());
  EXPECT_EQ(controller.outcome(), RunOutcome::kNothingChanged);
  EXPECT_EQ(controller.step_images().size(), 5u);
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));

  // The last steps removed: their pictures and snapshots go, nothing runs.
  system.processes["five.txt"].resize(3);
  controller.Rerun();
  // What is left is an unchanged beginning of the old list, which counts as no change even though
  // the list is shorter.
  EXPECT_TRUE(LogHas("No step changed"));
  EXPECT_TRUE(executed().empty());
  EXPECT_EQ(controller.step_images().size(), 3u);
  EXPECT_EQ(controller.history().snapshots().size(), 3u);

  // A step added at the end runs alone.
  system.processes["five.txt"].push_back("nitride deposition");
  controller.Rerun();
  host.FinishRun();
  EXPECT_TRUE(LogHas("Steps 1 to 3 unchanged: running from step 4"));
  EXPECT_EQ(executed(), (std::vector<std::string>{"Executing nitride deposition ..."}));
  EXPECT_EQ(Names().back(), "004 nitride deposition");
}

TEST_F(RunControllerTest, RerunRunsEverythingWithoutAUsableHistory) {
  LoadGds();
  Run("two.txt");
  host.FinishRun();
  // No history kept: a full run, numbered on as a Run command is.
  controller.Rerun();
  host.FinishRun();
  // Neither line may appear: the first would mean that steps were skipped, the second that nothing
  // ran.
  EXPECT_FALSE(LogHasPrefix("Steps 1 to"));
  EXPECT_FALSE(LogHas("No step changed"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"003 Substrate", "004 nitride deposition"}));

  // A run that failed at step 2 keeps one snapshot: a re-run with step 2 unchanged
  // starts there.
  controller.KeepHistory();
  system.failing_title = "oxide deposition";
  Run("five.txt");
  host.FinishRun();
  ASSERT_EQ(controller.history().snapshots().size(), 1u);
  system.failing_title.clear();
  // Nothing was edited, so the comparison alone finds no step to run. The start follows from the
  // history instead: one snapshot exists, so steps 2 to 5 run and bring the pictures to 5.
  controller.Rerun();
  host.FinishRun();
  EXPECT_TRUE(LogHas("Steps 1 to 1 unchanged: running from step 2"));
  EXPECT_EQ(controller.step_images().size(), 5u);

  // The layout read again without a dialog; a failure keeps the loaded one.
  const GdsDatabase* loaded = controller.database();
  system.gds_codes["chip.gds"] = 7;
  controller.ReloadGds();
  EXPECT_TRUE(LogHas("Loading GDS database failed with error 7"));
  EXPECT_EQ(controller.database(), loaded);
  // Without an entry the fake reads the file successfully, so the same path that just failed now
  // loads.
  system.gds_codes.clear();
  controller.ReloadGds();
  // Another address than before: the reloaded layout took the place of the old one, while the path
  // stays the same.
  EXPECT_NE(controller.database(), loaded);
  EXPECT_EQ(controller.gds_path(), "chip.gds");

  // A setup fault leaves the last run as it was.
  system.processes.erase("five.txt");
  controller.Rerun();
  EXPECT_EQ(controller.outcome(), RunOutcome::kSetupFault);
  EXPECT_EQ(controller.step_images().size(), 5u);
  EXPECT_EQ(controller.history().snapshots().size(), 5u);
}

TEST_F(RunControllerTest, WorkerThatCannotStartEndsTheRun) {
  LoadGds();
  host.worker_start_fails = true;
  Run("two.txt");
  // No FinishStep is needed: the failure to start is handled within the Run command itself, so the
  // controller is idle when it returns.
  EXPECT_FALSE(controller.running());
  EXPECT_TRUE(LogHas("ERROR: step Substrate failed: could not start a worker thread"));
  // Save images stays grey because no picture was taken; the layout is still loaded, so Run is
  // offered again.
  EXPECT_EQ(host.menus.back(), Menus(false, true, false, true));
}

TEST_F(RunControllerTest, FailedLayoutLoadKeepsTheOldDatabase) {
  system.gds_codes["broken.gds"] = 7;
  LoadGds("broken.gds");
  EXPECT_TRUE(LogHas("Loading GDS database failed with error 7"));
  // Nothing was loaded before, so there is no older layout to fall back on and Run stays grey.
  EXPECT_EQ(controller.database(), nullptr);
  EXPECT_FALSE(host.menus.back().run_process);

  LoadGds("chip.gds");
  const GdsDatabase* loaded = controller.database();
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(LogHas("Loading GDS database chip.gds and calculating cell sizes"));
  EXPECT_TRUE(LogHasPrefix("GDS database finished loading in "));

  // The same failure again, this time with a layout in place: the pointer, the path and the text
  // in the window must all still belong to "chip.gds".
  LoadGds("broken.gds");
  EXPECT_EQ(controller.database(), loaded);
  EXPECT_EQ(controller.gds_path(), "chip.gds");
  EXPECT_EQ(host.gds_text, "chip.gds");
  EXPECT_TRUE(host.menus.back().run_process);

  host.gds_choices.push_back(std::nullopt);
  controller.HandleLoadGds();
  EXPECT_TRUE(LogHas("GDS file selection failed"));
  EXPECT_EQ(controller.database(), loaded);
}

TEST_F(RunControllerTest, CommandsThatTheMenusGreyDoNothingDuringARun) {
  LoadGds();
  Run("two.txt");
  const LayerStack* running_stack = controller.stack();
  // The commands are called directly, past the greyed menus, so the controller has to refuse them
  // itself.
  Run("five.txt");
  LoadGds("other.gds");
  controller.HandleSaveImages();
  EXPECT_EQ(controller.stack(), running_stack);
  EXPECT_EQ(controller.gds_path(), "chip.gds");
  host.FinishRun();
  // Two pictures mean that "two.txt" ran to its end undisturbed; "five.txt" would have left five.
  EXPECT_EQ(controller.step_images().size(), 2u);
}

// The window keeps its pictures compressed: twelve pictures take less than one would
// uncompressed (with the two held decoded, well under the three that an uncompressed
// store of twelve exceeds four times over); browsing shows each as it was taken, and Save
// images writes the BMP files the pixels themselves gave.
TEST_F(RunControllerTest, PicturesAreKeptCompressedShownAndSavedAsTheyWereTaken) {
  // The process number keeps test programs that run at the same time out of each other's folders,
  // and remove_all clears what an aborted run with the same number may have left.
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("vorlen_kept_{}", ProcessId());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // This file is never written, as the fake uses the path only as a key. Its folder matters,
  // though: the saved pictures are looked for beneath it.
  const auto process = dir / "proc.txt";
  for (int i = 1; i <= 12; ++i) system.processes[process].push_back(fmt::format("step {}", i));
  system.picture_width = 480;
  system.picture_height = 320;
  LoadGds();
  Run(process.string());
  host.FinishRun();
  ASSERT_EQ(controller.step_images().size(), 12u);
  ASSERT_EQ(system.captured.size(), 12u);

  const std::size_t picture_bytes = 480u * 320u * 4u;
  std::size_t kept_bytes = 0;
  for (const KeptPicture& picture : controller.settled_images()) kept_bytes += picture.png.size();
  EXPECT_LT(kept_bytes, picture_bytes) << "12 pictures kept in " << kept_bytes << " bytes";
  // With 614,400 bytes a picture this reads 7,372,800 > 4 * kept_bytes + 4,915,200, which holds
  // exactly when kept_bytes is below 614,400. It is the same limit as in the line above, written
  // as the ratio of the whole store.
  EXPECT_GT(12 * picture_bytes, 4 * (kept_bytes + 2 * picture_bytes));

  // Shown as taken, also after going round and back (a decoded one held or decoded anew).
  for (const std::int32_t index : {11, 0, 5, 6, 5, 11, 3}) {
    controller.BrowseTo(index);
    const StepImage* shown = controller.CurrentPicture();
    ASSERT_NE(shown, nullptr) << index;
    EXPECT_EQ(shown->name, system.captured[static_cast<std::size_t>(index)].name);
    EXPECT_EQ(shown->width, 480);
    EXPECT_EQ(shown->height, 320);
    // Compared with == inside EXPECT_TRUE so that a failure does not print both pixel arrays.
    EXPECT_TRUE(shown->pixels == system.captured[static_cast<std::size_t>(index)].pixels) << index;
  }

  controller.HandleSaveImages();
  EXPECT_TRUE(LogHas("Saving images completed"));
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".bmp") continue;
    // File names begin with a three-digit picture number, which leads back to the captured picture
    // at number - 1. The two assertions below keep that index in range.
    const int number = std::stoi(entry.path().filename().string().substr(0, 3));
    ASSERT_GE(number, 1);
    ASSERT_LE(number, 12);
    std::vector<std::uint8_t> expected;
    // The expected bytes come from the captured pixels, so a loss in the compressed store would
    // show up in the saved file.
    ASSERT_TRUE(EncodeBmp(system.captured[static_cast<std::size_t>(number - 1)], expected));
    std::ifstream file(entry.path(), std::ios::binary);
    // The parentheses around the first argument are needed: without them the line could be read as
    // the declaration of a function.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_TRUE(bytes == expected) << entry.path();
    ++compared;
  }
  // Without this count the test would also pass if no file had been saved, because the loop would
  // then compare nothing.
  EXPECT_EQ(compared, 12u);
  std::filesystem::remove_all(dir);
}

TEST_F(RunControllerTest, SaveImagesWritesEveryPictureIntoANewFolderEachTime) {
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("vorlen_save_{}", ProcessId());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto process = dir / "proc.txt";
  system.processes[process] = {"Substrate", "Strip"};
  LoadGds();
  Run(process.string());
  host.FinishRun();

  controller.HandleSaveImages();
  EXPECT_TRUE(LogHas("Saving images completed"));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".bmp") {
      files.push_back(entry.path().filename().string());
    }
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  // The second number belongs to the name of the picture; the first is put in front of it when
  // saving.
  EXPECT_EQ(files, (std::vector<std::string>{"001 001 Substrate.bmp", "002 002 Strip.bmp"}));
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));

  // Once more within the same second: the folder exists, so the pictures go into the
  // same name with " (2)" (or, past a second boundary, a folder of the new time).
  controller.HandleSaveImages();
  EXPECT_TRUE(host.messages.empty());
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_directory()) folders.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(folders.size(), 2u);
  for (const std::string& folder : folders) {
    EXPECT_TRUE(std::filesystem::exists(dir / folder / "002 002 Strip.bmp")) << folder;
  }
  EXPECT_EQ(host.menus.back(), Menus(true, true, false, true));
  std::filesystem::remove_all(dir);
}

TEST(ScaledCopy, NearestNeighbourInBothDirections) {
  // 4 x 2 source; pixel (x, y) holds bytes {x, y, 10 * x + y, 255}.
  std::vector<std::uint8_t> source;
  // Rows are the outer loop because the pixels lie row by row. The third byte, 10 * x + y, differs
  // for each of the eight pixels, so a wrong source pixel cannot pass for the right one.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      source.insert(source.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                   static_cast<std::uint8_t>(10 * x + y), 255});
    }
  }
  auto at = [](const StepImage& image, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return std::vector<std::uint8_t>(image.pixels.begin() + i, image.pixels.begin() + i + 4);
  };
  auto source_pixel = [](int x, int y) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                     static_cast<std::uint8_t>(10 * x + y), 255};
  };

  const StepImage half = ScaledCopy(source.data(), 4, 2, 0.5f);
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  EXPECT_TRUE(half.name.empty());
  EXPECT_EQ(at(half, 0, 0), source_pixel(0, 0));
  // Target column 1 comes from source column 1 / 0.5 = 2, so source columns 1 and 3 are dropped.
  EXPECT_EQ(at(half, 1, 0), source_pixel(2, 0));

  const StepImage grown = ScaledCopy(source.data(), 4, 2, 2.5f);
  ASSERT_EQ(grown.width, 10);
  ASSERT_EQ(grown.height, 5);
  ASSERT_EQ(grown.pixels.size(), 10u * 5u * 4u);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 10; ++x) {
      // The source index is the target index divided by the scale and truncated: column 5 gives 2,
      // and column 9 gives 3.6 and so 3. Row 4 gives 1.6 and so 1.
      EXPECT_EQ(at(grown, x, y), source_pixel(static_cast<int>(x / 2.5f), static_cast<int>(y / 2.5f)))
          << x << "," << y;
    }
  }
  // The last target column and row take the last source pixel.
  EXPECT_EQ(at(grown, 9, 4), source_pixel(3, 1));

  // Sizes truncate: 4 * 0.3 = 1.2 and 2 * 0.3 = 0.6 give no rows, so nothing.
  struct Empty {
    const char* name;
    const std::uint8_t* pixels;
    std::int32_t width, height;
    float scale;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each row has one fault and is otherwise usable, so each check is tested alone. The scales nan
  // and inf need a check before the size is computed, since converting such a value to an integer
  // is undefined in C++.
  const Empty empties[] = {{"zero client", source.data(), 4, 2, 0.0f},
                           {"below one row", source.data(), 4, 2, 0.3f},
                           {"negative", source.data(), 4, 2, -1.0f},
                           {"nan", source.data(), 4, 2, nan},
                           {"infinite", source.data(), 4, 2, inf},
                           {"no pixels", nullptr, 4, 2, 1.0f},
                           {"zero height", source.data(), 4, 0, 1.0f}};
  for (const auto& e : empties) {
    const StepImage copy = ScaledCopy(e.pixels, e.width, e.height, e.scale);
    EXPECT_EQ(copy.width, 0) << e.name;
    EXPECT_EQ(copy.height, 0) << e.name;
    EXPECT_TRUE(copy.pixels.empty()) << e.name;
  }
}

TEST(ScaledCopy, FitsAndCentresInTheClientArea) {
  struct Case {
    const char* name;
    std::int32_t w, h, cw, ch;
    std::int32_t copy_w, copy_h, x, y;
  };
  // The smaller ratio decides. For the first row it is min(1200 / 1920, 480 / 1000) = 0.48, giving
  // 921.6 and so 921 columns by 480 rows, with (1200 - 921) / 2 = 139 at the left. For the second
  // it is min(4, 8) = 4, giving 400 x 200 and (400 - 200) / 2 = 100 above.
  const Case cases[] = {
      {"reduced, centred across", 1920, 1000, 1200, 480, 921, 480, 139, 0},
      {"enlarged, centred up and down", 100, 50, 400, 400, 400, 200, 0, 100},
      {"exact", 1920, 1080, 1920, 1080, 1920, 1080, 0, 0},
  };
  for (const auto& c : cases) {
    const float scale = FitScale(c.w, c.h, c.cw, c.ch);
    // The value of the bytes does not matter here, only their number: ScaledCopy reads from the
    // buffer, so it must cover the full source size.
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.w) * c.h * 4, 7);
    const StepImage copy = ScaledCopy(pixels.data(), c.w, c.h, scale);
    EXPECT_EQ(copy.width, c.copy_w) << c.name;
    EXPECT_EQ(copy.height, c.copy_h) << c.name;
    const PaintOrigin origin = CentredOrigin(copy.width, copy.height, c.cw, c.ch);
    EXPECT_EQ(origin.x, c.x) << c.name;
    EXPECT_EQ(origin.y, c.y) << c.name;
  }
  // An empty picture gives scale 0 instead of a division by zero, and ScaledCopy answers that
  // scale with an empty copy.
  EXPECT_EQ(FitScale(0, 0, 100, 100), 0.0f);
}

}  // namespace
}  // namespace vorlen
