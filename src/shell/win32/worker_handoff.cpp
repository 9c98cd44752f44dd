/*
 * Runs work on threads of its own and brings their hand-offs back to the thread that made the
 * object. Send passes the address of its function in a window message, Proc handles it on the
 * serving thread, and the worker goes on once Proc has returned. Each worker has a finished flag,
 * set after its body, by which JoinFinished finds the threads to join. closing_ and workers_ have
 * no lock, so they are for the serving thread alone.
 */
#include "shell/win32/worker_handoff.h"

#include <system_error>

namespace vorlen {

namespace {

constexpr const wchar_t* kHandoffClass = L"Vorlen Handoff Class";
// wParam: 0; lParam: the std::function to run.
constexpr UINT kHandoffMessage = WM_USER + 1;
// Posted after a hand-off: the worker ends right after it, so it can be joined then.
constexpr UINT kJoinMessage = WM_USER + 2;

bool RegisterHandoffClass(HINSTANCE instance) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(instance, kHandoffClass, &existing)) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;  // replaced per window below
  window_class.hInstance = instance;
  window_class.lpszClassName = kHandoffClass;
  return RegisterClassExW(&window_class) != 0;
}

}  // namespace

WorkerHandoff::WorkerHandoff() : thread_id_(GetCurrentThreadId()) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterHandoffClass(instance)) return;
  window_ = CreateWindowExW(0, kHandoffClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            instance, nullptr);
  if (window_ == nullptr) return;
  // The pointer is stored before Proc is installed, so that Proc finds it from its first message
  // on.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WorkerHandoff::Proc));
}

WorkerHandoff::~WorkerHandoff() {
  FinishAll();
  // Destroyed only after FinishAll, since the workers send their hand-offs to this window.
  if (window_ != nullptr) DestroyWindow(window_);
}

LRESULT CALLBACK WorkerHandoff::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WorkerHandoff*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && message == kHandoffMessage) {
    if (!self->closing_) {
      (*reinterpret_cast<std::function<void()>*>(lparam))();
      self->served_.fetch_add(1);
    }
    PostMessageW(window, kJoinMessage, 0, 0);
    return 0;
  }
  if (self != nullptr && message == kJoinMessage) {
    self->JoinFinished();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool WorkerHandoff::StartWorker(std::function<void()> body) {
  JoinFinished();
  try {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), finished] {
      body();
      finished->store(true);
    });
    // The thread's lambda holds its own share of the flag, so moving this one into the list leaves
    // the flag alive for both.
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void WorkerHandoff::Send(std::function<void()> done) {
  if (GetCurrentThreadId() == thread_id_) {
    if (!closing_) done();
    return;
  }
  // done stays on the worker's stack and only its address travels, which works because
  // SendMessageW does not return before Proc is through with it.
  SendMessageW(window_, kHandoffMessage, 0, reinterpret_cast<LPARAM>(&done));
}

void WorkerHandoff::JoinFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->finished->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

void WorkerHandoff::FinishAll() {
  if (closing_) return;
  // Set before any message is served, so that Proc answers a waiting hand-off without running it.
  closing_ = true;
  for (Worker& worker : workers_) {
    while (!worker.finished->load()) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;  // the loop has ended already
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      // The wait is limited to 10 ms because a worker's finished flag sends no message that would
      // end it.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
}

bool PumpMessagesUntil(const std::function<bool()>& done) {
  while (!done()) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // This loop has taken WM_QUIT off the queue, so it is posted again with its exit code for
        // the outer message loop to end on.
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (done()) return true;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

}  // namespace vorlen
