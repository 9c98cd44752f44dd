/*
 * Runs calls from other threads on the thread that constructed the object, by way of a
 * message-only window belonging to that thread. Send hands over a pointer and waits, while Post
 * queues the call under the mutex and returns at once. Either way Proc runs the call when the
 * owning thread handles its messages, in its normal loop or in ServePending.
 */
#include "shell/win32/message_window_thread.h"

#include <utility>

namespace vorlen {

namespace {

constexpr const wchar_t* kThreadClass = L"Vorlen Handoff Class";
// wParam: 0; lParam: the std::function to run.
constexpr UINT kSendMessage = WM_USER + 1;
// The queue of posted calls has something.
constexpr UINT kPostedMessage = WM_USER + 2;

bool RegisterThreadClass(HINSTANCE instance) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  // A class can be registered only once per module, so a later object reuses the one already
  // there.
  if (GetClassInfoExW(instance, kThreadClass, &existing)) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;  // replaced per window below
  window_class.hInstance = instance;
  window_class.lpszClassName = kThreadClass;
  return RegisterClassExW(&window_class) != 0;
}

}  // namespace

MessageWindowThread::MessageWindowThread() : thread_id_(GetCurrentThreadId()) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterThreadClass(instance)) return;
  window_ = CreateWindowExW(0, kThreadClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            instance, nullptr);
  if (window_ == nullptr) return;
  // The object pointer is stored before Proc takes over, so Proc finds it from its first message
  // on.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MessageWindowThread::Proc));
}

MessageWindowThread::~MessageWindowThread() {
  // Windows lets only the creating thread destroy a window, so the object must be destroyed on the
  // thread that constructed it.
  if (window_ != nullptr) DestroyWindow(window_);
}

LRESULT CALLBACK MessageWindowThread::Proc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  auto* self = reinterpret_cast<MessageWindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && message == kSendMessage) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  if (self != nullptr && message == kPostedMessage) {
    self->RunPosted();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool MessageWindowThread::IsCurrent() const { return GetCurrentThreadId() == thread_id_; }

void MessageWindowThread::Send(const std::function<void()>& call) {
  // SendMessageW returns only after Proc has run the call, so the caller's function can be passed
  // by address without a copy.
  SendMessageW(window_, kSendMessage, 0, reinterpret_cast<LPARAM>(&call));
}

void MessageWindowThread::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(call));
  }
  PostMessageW(window_, kPostedMessage, 0, 0);
}

void MessageWindowThread::RunPosted() {
  // One message may find several calls (or none, their message's work done by an earlier
  // one); a call may post more, which wait for their own message.
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    // Swapping the queue out lets the calls run without the lock, so a call can itself use Post
    // without deadlocking.
    calls.swap(posted_);
  }
  for (const auto& call : calls) call();
}

void MessageWindowThread::ServePending() {
  MSG message;
  // PeekMessageW also delivers messages sent by other threads, so a thread blocked in Send is
  // released here too.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) continue;  // the loop has ended already
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // With no handles to wait for, this sleeps until new input arrives or 10 ms pass, so calling it
  // repeatedly does not spin.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
}

}  // namespace vorlen
