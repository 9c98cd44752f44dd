#pragma once
// How calls reach the thread of a QObject: queued on its event loop, a sent call with
// Qt::BlockingQueuedConnection. The main window's workers hand off through it
// (WorkerThreads).

#include <functional>

#include "shell/worker_threads.h"

class QObject;

namespace vorlen {

class ObjectThread final : public WindowThread {
 public:
  // The calls run on context's thread, and are dropped once context has gone.
  explicit ObjectThread(QObject* context) : context_(context) {}

  bool IsCurrent() const override;
  void Send(const std::function<void()>& call) override;
  void Post(std::function<void()> call) override;
  // Processes the waiting events for up to 10 ms, then sleeps a millisecond.
  void ServePending() override;

 private:
  QObject* context_;
};

}  // namespace vorlen
