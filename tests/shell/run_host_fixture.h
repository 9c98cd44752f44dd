#pragma once
// The host the run controller's tests drive: it answers the dialogs from queues, records
// the menus, captions and message boxes, and hands the steps to real worker threads
// whose step-done runs on the test's thread when the test says so (FinishStep).
//
// The hand-off is the windows' own WorkerThreads: over a plain queue of the test's thread
// (QueueThread), and in the Windows build over the Win32 window's MessageWindowThread
// (SendMessageW to a window of the test's thread, served when the test pumps its
// messages), so that the same tests run against it under Wine.

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/queue_thread.h"
#include "shell/run_controller.h"
#include "shell/worker_threads.h"

#ifdef _WIN32
#include "shell/win32/message_window_thread.h"
#endif

namespace vorlen {

// Everything but the threads.
class RecordingHost : public RunHost {
 public:
  std::deque<std::optional<std::filesystem::path>> process_choices;
  std::deque<std::optional<std::filesystem::path>> gds_choices;
  bool worker_start_fails = false;
  std::vector<MenuState> menus;
  std::vector<std::string> shown;  // names of the pictures shown, "" for none
  std::vector<std::string> messages;
  int quits = 0;
  std::filesystem::path gds_text, process_text;

  std::optional<std::filesystem::path> ChooseProcessFile() override { return Pop(process_choices); }
  std::optional<std::filesystem::path> ChooseGdsFile() override { return Pop(gds_choices); }
  void SetMenus(const MenuState& state) override { menus.push_back(state); }
  void ShowGdsPath(const std::filesystem::path& path) override { gds_text = path; }
  void ShowProcessPath(const std::filesystem::path& path) override { process_text = path; }
  void ShowPicture(const StepImage* image) override { shown.push_back(image ? image->name : ""); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void Quit() override { ++quits; }

 private:
  static std::optional<std::filesystem::path> Pop(
      std::deque<std::optional<std::filesystem::path>>& choices) {
    if (choices.empty()) return std::nullopt;
    auto choice = choices.front();
    choices.pop_front();
    return choice;
  }
};

// The worker's hand-offs as the tests see them: the worker announces each one (and
// whether it ends the run) and sends it only once the test lets it. (One message pump may
// serve every message sent meanwhile, so a worker let go on its own would have its next
// steps handed off within the same FinishStep.)
class HandoffGate {
 public:
  // Worker: the next hand-off waits until the test lets it go.
  void Announce(bool last) {
    std::unique_lock lock(mutex_);
    pending_ = true;
    last_ = last;
    changed_.notify_all();
    changed_.wait(lock, [&] { return granted_; });
    granted_ = false;
  }
  // Test thread: lets the announced hand-off be sent.
  void Grant() {
    std::lock_guard lock(mutex_);
    granted_ = true;
    changed_.notify_all();
  }
  // Test thread: the announced hand-off has run.
  void Served() {
    std::lock_guard lock(mutex_);
    pending_ = false;
  }
  // Test thread: waits for the worker's next announcement; true when it ends the run.
  bool WaitForNext() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_; });
    return last_;
  }
  bool pending() {
    std::lock_guard lock(mutex_);
    return pending_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool last_ = false;
  bool granted_ = false;
};

// The worker starts at once, as in the windows, and hands off through their own
// WorkerThreads over a window thread of the given kind; each hand-off waits there until
// FinishStep serves it on the test's thread.
template <typename Thread>
class HandoffTestHost : public RecordingHost {
 public:
  HandoffTestHost() {
    if constexpr (requires(const Thread& t) { t.ok(); }) {
      EXPECT_TRUE(window_thread_.ok()) << "no window thread for the hand-offs";
    }
  }
  ~HandoffTestHost() override {
    while (StepPending()) FinishStep();
  }

  bool StartWorker(std::function<void()> body) override {
    if (worker_start_fails) return false;
    return workers_.StartWorker(std::move(body));
  }
  void SendStepDone(std::function<void()> done) override { Post(std::move(done), false); }
  void SendRunEnded(std::function<void()> done) override { Post(std::move(done), true); }

  // A worker has not been joined yet.
  bool StepPending() { return workers_.busy(); }

  // The test thread serves the worker's next hand-off; when the run ends after that
  // step, its last hand-off too, and the worker is joined.
  void FinishStep() {
    ASSERT_TRUE(StepPending()) << "no step is running";
    if (!Serve() && !gate_.WaitForNext()) return;  // the next step's hand-off waits
    if (gate_.pending()) Serve();
    // The worker posts its join as its last act.
    ServeUntil([&] { return !workers_.busy(); });
  }

  void FinishRun() {
    while (StepPending()) FinishStep();
  }

 private:
  void Post(std::function<void()> done, bool last) {
    gate_.Announce(last);
    workers_.Send([&] {
      gate_.Served();
      done();
    });
  }
  // Serves until the announced hand-off has run; true when it ended the run.
  bool Serve() {
    const bool last = gate_.WaitForNext();
    const std::int64_t before = workers_.served();
    gate_.Grant();
    ServeUntil([&] { return workers_.served() > before; });
    return last;
  }
  void ServeUntil(const std::function<bool()>& done) {
    while (!done()) window_thread_.ServePending();
  }

  HandoffGate gate_;
  Thread window_thread_;
  WorkerThreads workers_{window_thread_};
};

#ifdef _WIN32
using TestRunHost = HandoffTestHost<MessageWindowThread>;
#else
using TestRunHost = HandoffTestHost<QueueThread>;
#endif

}  // namespace vorlen
