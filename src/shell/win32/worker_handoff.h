#pragma once
// The thread side of a Win32 RunHost: the run's worker goes on a thread of its own, and
// each of its hand-offs reaches the thread that made this object through a message-only
// window (SendMessageW, so the worker waits until the hand-off has run there). The main
// window uses it, and so do the run controller's tests in the Windows build.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace vorlen {

class WorkerHandoff {
 public:
  // On the thread that serves the hand-offs (its message loop); ok() says whether the
  // message window could be made.
  WorkerHandoff();
  // Lets every worker finish first (FinishAll).
  ~WorkerHandoff();
  WorkerHandoff(const WorkerHandoff&) = delete;
  WorkerHandoff& operator=(const WorkerHandoff&) = delete;

  bool ok() const { return window_ != nullptr; }

  // Runs body on a new thread; false when none could be started (body is then not run).
  bool StartWorker(std::function<void()> body);
  // Worker thread: runs done on the serving thread and returns once it has returned
  // there. On the serving thread itself it runs at once. Once FinishAll has begun, done
  // is not run.
  void Send(std::function<void()> done);
  // Joins the workers whose body has returned.
  void JoinFinished();
  // Lets every worker finish, serving this thread's messages meanwhile (a worker's
  // hand-off then returns without running), and joins them.
  void FinishAll();

  bool closing() const { return closing_; }
  // Whether a worker has not been joined yet.
  bool busy() const { return !workers_.empty(); }
  // How many hand-offs have run on the serving thread.
  std::int64_t served() const { return served_.load(); }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  bool closing_ = false;
  std::atomic<std::int64_t> served_{0};
  std::list<Worker> workers_;
};

// Serves the calling thread's messages (the sent ones included) until `done` says so,
// waiting for more in between; false when WM_QUIT came first (it is posted again).
bool PumpMessagesUntil(const std::function<bool()>& done);

}  // namespace vorlen
