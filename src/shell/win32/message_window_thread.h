#pragma once
// How calls reach a Win32 window's thread: through a message-only window of that thread.
// A sent call goes by SendMessageW (the caller waits until it has run there), a posted one
// waits in a queue of this object that a posted message tells the thread to empty. The
// main window's workers hand off through it (WorkerThreads), and so do the run
// controller's tests in the Windows build.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "shell/worker_threads.h"

namespace vorlen {

class MessageWindowThread final : public WindowThread {
 public:
  // On the thread to serve the calls (its message loop); ok() says whether the message
  // window could be made.
  MessageWindowThread();
  ~MessageWindowThread() override;
  MessageWindowThread(const MessageWindowThread&) = delete;
  MessageWindowThread& operator=(const MessageWindowThread&) = delete;

  bool ok() const { return window_ != nullptr; }

  bool IsCurrent() const override;
  void Send(const std::function<void()>& call) override;
  void Post(std::function<void()> call) override;
  // Dispatches every waiting message of this thread, then waits up to 10 ms for more. A
  // WM_QUIT met here is dropped: it comes once the message loop has ended.
  void ServePending() override;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void RunPosted();

  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace vorlen
