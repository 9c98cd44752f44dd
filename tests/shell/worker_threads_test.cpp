// The windows' worker hand-off without a toolkit: the test's own thread is the "window
// thread", serving a queue of calls as a window's event loop would. In the Windows build
// the same cases run over the Win32 window's own MessageWindowThread as well.

#include "shell/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/queue_thread.h"

#ifdef _WIN32
#include "shell/win32/message_window_thread.h"
#endif

namespace vorlen {
namespace {

// A window thread of the kind under test, with what the tests do on it while it serves.
template <typename Thread>
class TestWindow final : public WindowThread {
 public:
  // Runs at each ServePending, before the thread serves its queue.
  std::function<void()> on_serve;
  // While set, ServePending leaves the queue as it is.
  bool hold = false;

  bool IsCurrent() const override { return inner_.IsCurrent(); }
  void Send(const std::function<void()>& call) override { inner_.Send(call); }
  void Post(std::function<void()> call) override { inner_.Post(std::move(call)); }
  void ServePending() override {
    if (on_serve) on_serve();
    if (hold) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    inner_.ServePending();
  }

  // Serves the queue until done says so; false when that has not come within a minute
  // (a hang, so that the test fails instead of waiting for ever).
  bool ServeUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      ServePending();
    }
    return true;
  }

 private:
  Thread inner_;
};

// Holds a worker until the test lets it go.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void WaitForWaiter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool waiting_ = false;
};

template <typename Thread>
class WorkerThreadsTest : public ::testing::Test {};
#ifdef _WIN32
using WindowThreads = ::testing::Types<QueueThread, MessageWindowThread>;
#else
using WindowThreads = ::testing::Types<QueueThread>;
#endif
TYPED_TEST_SUITE(WorkerThreadsTest, WindowThreads);

TYPED_TEST(WorkerThreadsTest, HandOffsRunOnTheWindowThreadInTheirOrderAndTheWorkerWaitsForEach) {
  TestWindow<TypeParam> window;
  WorkerThreads workers(window);
  std::vector<int> order;          // the window thread's only
  std::vector<bool> seen_by_worker;  // the worker's only: each hand-off had run on return
  bool ended = false;
  ASSERT_TRUE(workers.StartWorker([&] {
    for (int i = 0; i < 5; ++i) {
      workers.Send([&, i] {
        EXPECT_TRUE(window.IsCurrent());
        order.push_back(i);
      });
      seen_by_worker.push_back(order.size() == static_cast<std::size_t>(i) + 1);
    }
    workers.Send([&] { ended = true; });
  }));
  EXPECT_TRUE(workers.busy());
  ASSERT_TRUE(window.ServeUntil([&] { return ended && !workers.busy(); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(seen_by_worker, std::vector<bool>(5, true));
  EXPECT_EQ(workers.served(), 6);

  // On the window thread itself a hand-off runs at once.
  bool ran = false;
  workers.Send([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(workers.served(), 7);
}

// As the windows do: the hand-off that ends a run lets the next one start, while the
// worker of the ending run is still in that hand-off.
TYPED_TEST(WorkerThreadsTest, ManyRunsEachStartedByTheEndOfTheLastLeaveNoWorker) {
  TestWindow<TypeParam> window;
  WorkerThreads workers(window);
  constexpr int kRuns = 200;
  constexpr int kSteps = 3;
  int runs_ended = 0;
  bool start_failed = false;
  std::vector<int> steps_of_run(kRuns, 0);
  std::function<void(int)> start = [&](int run) {
    const bool started = workers.StartWorker([&, run] {
      for (int step = 0; step < kSteps; ++step) workers.Send([&, run] { ++steps_of_run[run]; });
      workers.Send([&, run] {
        ++runs_ended;
        if (run + 1 < kRuns) start(run + 1);
      });
    });
    if (!started) start_failed = true;
  };
  start(0);
  ASSERT_TRUE(window.ServeUntil([&] { return start_failed || runs_ended == kRuns; }));
  ASSERT_FALSE(start_failed);
  EXPECT_EQ(steps_of_run, std::vector<int>(kRuns, kSteps));
  // Every worker is joined by the join it posted as its last act, without a FinishAll.
  EXPECT_TRUE(window.ServeUntil([&] { return !workers.busy(); }));
  EXPECT_EQ(workers.served(), kRuns * (kSteps + 1));
}

// Closing while workers are in their steps: FinishAll waits for them, serving the window's
// thread meanwhile, and their hand-offs from then on return without running. Each case
// is one worker or two.
TYPED_TEST(WorkerThreadsTest, CloseWhileWorkersRunWaitsForThemAndRunsNoMoreHandOffs) {
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    TestWindow<TypeParam> window;
    WorkerThreads workers(window);
    Gate step;
    std::atomic<int> returned{0};
    int served_steps = 0;
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(workers.StartWorker([&] {
        workers.Send([&] { ++served_steps; });  // a step done before the close
        step.Wait();
        workers.Send([&] { ++served_steps; });  // the step that was running
        workers.Send([&] { ++served_steps; });  // the run's end
        ++returned;
      }));
    }
    ASSERT_TRUE(window.ServeUntil([&] { return served_steps == count; }));
    step.WaitForWaiter();
    // The steps end only once the close has begun.
    window.on_serve = [&] { step.Open(); };
    workers.FinishAll();
    EXPECT_TRUE(workers.closing());
    EXPECT_FALSE(workers.busy());
    EXPECT_EQ(returned.load(), count);
    EXPECT_EQ(served_steps, count);
    EXPECT_EQ(workers.served(), count);

    // A closed window starts no worker, and runs no hand-off of its own thread either.
    bool ran = false;
    EXPECT_FALSE(workers.StartWorker([&] { ran = true; }));
    workers.Send([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(workers.busy());
  }
}

// The window goes while a worker is in its step: the destructor waits for it.
TYPED_TEST(WorkerThreadsTest, DestroyedDuringAStepJoinsItsWorker) {
  TestWindow<TypeParam> window;
  Gate step;
  std::atomic<bool> returned{false};
  {
    WorkerThreads workers(window);
    ASSERT_TRUE(workers.StartWorker([&] {
      step.Wait();
      workers.Send([] { ADD_FAILURE() << "a hand-off ran after the close"; });
      returned = true;
    }));
    step.WaitForWaiter();
    window.on_serve = [&] { step.Open(); };
  }
  EXPECT_TRUE(returned.load());
}

// The join a worker posts as its last act may still wait in the window thread's queue
// when the workers' object goes: served later, it touches nothing of it.
TYPED_TEST(WorkerThreadsTest, JoinsPostedBeforeTheObjectWentAreHarmless) {
  TestWindow<TypeParam> window;
  {
    WorkerThreads workers(window);
    bool sent = false;
    ASSERT_TRUE(workers.StartWorker([&] { workers.Send([&] { sent = true; }); }));
    // The hand-off runs; the join the worker posts then stays queued.
    ASSERT_TRUE(window.ServeUntil([&] { return sent; }));
    window.hold = true;
  }
  window.hold = false;
  window.ServePending();
}

}  // namespace
}  // namespace vorlen
