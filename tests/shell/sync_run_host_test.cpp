// The window's controller on real threads: the steps on a worker, their observers on the
// thread that serves the run, the worker joined when Run returns.

#include "support/sync_run_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/message_log.h"

namespace vorlen {
namespace {

// Steps named after the process file's name; "slow" steps wait until released.
class ThreadRecordingSystem : public RunSystem {
 public:
  // Filled on the worker without a lock, so a test may read it only after Run has returned and the
  // worker is joined.
  std::vector<std::thread::id> step_threads;
  std::vector<std::thread::id> capture_threads;
  // Title of the step that throws; the empty default matches none of the four titles.
  std::string failing;
  // Atomic because the test's thread sets it while the worker polls it. It starts true, so only a
  // test that clears it holds up "slow etch".
  std::atomic<bool> release{true};

  int ReadGds(const std::filesystem::path&, GdsDatabase& database, MessageLog&) override {
    database.cells.push_back(std::make_unique<GdsCell>());
    return 0;
  }
  // Apart from "bad.txt", which throws before any step exists, every path gives the same four
  // steps.
  std::unique_ptr<LayerStack> BuildStack(const std::filesystem::path& path, const GdsDatabase&,
                                         MessageLog&) override {
    if (path == "bad.txt") throw SetupError("bad");
    auto stack = std::make_unique<LayerStack>();
    for (const char* title : {"Substrate", "oxide deposition", "slow etch", "Strip"}) {
      ProcessStep step;
      step.title = title;
      stack->process.steps.push_back(step);
    }
    return stack;
  }
  // The thread is recorded before the wait and the throw, so a failing step counts in step_threads
  // though it yields no picture: with "slow etch" failing, three steps start and two pictures are
  // expected.
  void ExecuteStep(LayerStack&, const ProcessStep& step, MessageLog& log) override {
    step_threads.push_back(std::this_thread::get_id());
    log.AddLine(fmt::format("Executing {} ...", step.title));
    while (step.title == "slow etch" && !release.load()) std::this_thread::yield();
    if (step.title == failing) throw std::bad_alloc();
  }
  StepImage Capture(const ProcessFile&, const StructureSnapshot&, const ProcessStep& step,
                    std::int32_t number) override {
    capture_threads.push_back(std::this_thread::get_id());
    StepImage image;
    // The number is padded to three digits, so step 4 gives "004 Strip".
    image.name = fmt::format("{:03d} {}", number, step.title);
    return image;
  }
  void ReleaseStack(LayerStack&) override {}
};

struct HostCase {
  std::string process;
  std::string failing;
  RunOutcome outcome;
  // Pictures expected at the end: the steps that finished before a failure, or all four.
  std::size_t pictures;
};

class SyncRunHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(SyncRunHostTest, RunsEveryStepOnAWorkerAndHandsBackOnTheCallingThread) {
  const HostCase& c = GetParam();
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ThreadRecordingSystem system;
  system.failing = c.failing;
  SyncRunHost host("chip.gds", c.process);
  RunController controller(host, system, log);
  controller.HandleLoadGds();
  ASSERT_NE(controller.database(), nullptr);
  controller.HandleRun();
  host.Run();

  EXPECT_FALSE(controller.running());
  EXPECT_EQ(controller.outcome(), c.outcome);
  EXPECT_EQ(controller.step_images().size(), c.pictures);
  // After a setup fault both lists are empty and these loops check nothing; the picture count of 0
  // covers that case.
  for (const auto id : system.step_threads) EXPECT_NE(id, std::this_thread::get_id());
  for (const auto id : system.capture_threads) EXPECT_EQ(id, std::this_thread::get_id());
  const auto lines = sink->Lines();
  if (c.outcome != RunOutcome::kSetupFault) {
    // Stops the test here on an empty log, since back() needs at least one line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Use left and right arrows to browse through the process steps");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncRunHostTest,
    ::testing::Values(HostCase{"four.txt", "", RunOutcome::kCompleted, 4},
                      HostCase{"four.txt", "slow etch", RunOutcome::kStepFailed, 2},
                      HostCase{"bad.txt", "", RunOutcome::kSetupFault, 0}),
    [](const auto& info) {
      // The process file is tested first because the setup fault case has an empty failing title
      // too, and would otherwise also be named "Completed".
      return info.param.process == "bad.txt" ? std::string("SetupFault")
                                             : info.param.failing.empty() ? "Completed"
                                                                           : "StepFails";
    });

// A Stop passed on while a step runs (as a watch does on a signal) lets that step finish
// and be captured, and runs nothing after it.
TEST(SyncRunHost, IdleCallbackCanStopTheRunAfterTheCurrentStep) {
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ThreadRecordingSystem system;
  // Cleared before the run starts, so the worker cannot get past "slow etch" until the idle
  // callback has run.
  system.release = false;
  SyncRunHost host("chip.gds", "four.txt");
  RunController controller(host, system, log);
  controller.HandleLoadGds();
  controller.HandleRun();
  // The stop is requested before the release: in the other order the worker could finish "slow
  // etch" and go on to "Strip" before seeing it. The check keeps a repeated call from stopping
  // twice.
  host.Run([&] {
    if (!controller.stop_requested()) controller.HandleStop();
    system.release = true;
  });
  EXPECT_FALSE(controller.running());
  // A stopped run ends as completed, not as failed.
  EXPECT_EQ(controller.outcome(), RunOutcome::kCompleted);
  // The idle call came while "slow etch" (the third step) was running at the latest.
  EXPECT_LE(controller.step_images().size(), 3u);
  EXPECT_GE(controller.step_images().size(), 1u);
  // No step throws here, so each step that started must also have its picture, including the one
  // running when the stop came.
  EXPECT_EQ(controller.step_images().size(), system.step_threads.size());
}

}  // namespace
}  // namespace vorlen
