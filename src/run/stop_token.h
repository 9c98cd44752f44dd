#pragma once
// Asking a run to stop: the run looks at the token between steps (a relaxed atomic load,
// cheap enough to poll anywhere); the step that runs is finished first.
//
//   StopSource stop;                      // owned by whoever may want to stop the run
//   RunProcess(..., stop.token(), log);   // on this or another thread
//   stop.RequestStop();                   // from any thread, or from a signal handler

#include <atomic>

namespace vorlen {

class StopToken {
 public:
  // A token that never asks to stop.
  StopToken() = default;
  explicit StopToken(const std::atomic<bool>& flag) : flag_(&flag) {}

  bool stop_requested() const {
    return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
  }

 private:
  const std::atomic<bool>* flag_ = nullptr;
};

class StopSource {
 public:
  // A lock-free store, so a signal handler may call it.
  void RequestStop() noexcept { flag_.store(true, std::memory_order_relaxed); }
  void Reset() noexcept { flag_.store(false, std::memory_order_relaxed); }
  bool stop_requested() const { return flag_.load(std::memory_order_relaxed); }
  // Valid while this source lives.
  StopToken token() const { return StopToken(flag_); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> flag_{false};
};

}  // namespace vorlen
