#pragma once
// A window thread for tests, without a toolkit: the thread that made it serves a queue of
// calls when it says so (ServePending), as a window's event loop would.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/worker_threads.h"

namespace vorlen {

// The window's thread is the one that made this object.
class QueueThread final : public WindowThread {
 public:
  bool IsCurrent() const override { return std::this_thread::get_id() == id_; }

  void Send(const std::function<void()>& call) override {
    auto done = std::make_shared<bool>(false);
    std::unique_lock lock(mutex_);
    queue_.push_back([this, &call, done] {
      call();
      std::lock_guard relock(mutex_);
      *done = true;
      changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(lock, [&] { return *done; });
  }

  void Post(std::function<void()> call) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
    changed_.notify_all();
  }

  void ServePending() override {
    std::deque<std::function<void()>> calls;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !queue_.empty(); });
      calls.swap(queue_);
    }
    for (const auto& call : calls) call();
  }

 private:
  std::thread::id id_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace vorlen
