#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/platform.h"

namespace vorlen {

namespace {

std::atomic<int> g_threads{0};

// Set on every thread while it runs a part, so a loop inside a loop body stays on it.
thread_local bool t_in_loop = false;

class InLoop {
 public:
  InLoop() : outer_(t_in_loop) { t_in_loop = true; }
  ~InLoop() { t_in_loop = outer_; }
  InLoop(const InLoop&) = delete;
  InLoop& operator=(const InLoop&) = delete;

 private:
  bool outer_;
};

void RunOnCaller(parallel_detail::PartFunction part, void* context) {
  const InLoop in_loop;
  part(context, 0, 1);
}

// Workers sleep until a loop is posted, then take its parts one by one, as the caller
// does; whoever ends the last part wakes the caller. The pool lives until the process
// ends, so no worker is joined while a loop may still run.
class Pool {
 public:
  void Run(int wanted, parallel_detail::PartFunction part, void* context) {
    std::lock_guard one_loop(run_mutex_);  // loops from different threads take turns
    const int parts = 1 + Grow(wanted - 1);
    if (parts == 1) {
      RunOnCaller(part, context);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      part_ = part;
      context_ = context;
      parts_ = parts;
      next_ = 0;
      unfinished_ = parts;
      error_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    TakeParts();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

  // A new bound lets the pool try again to start the workers it could not start before.
  void Retry() {
    std::lock_guard one_loop(run_mutex_);
    start_failed_ = false;
  }

 private:
  // Starts workers until there are `count` or one fails to start; returns how many
  // there are. Called with run_mutex_ held.
  int Grow(int count) {
    while (static_cast<int>(workers_.size()) < count && !start_failed_) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::exception&) {  // std::system_error, or no memory for the vector
        start_failed_ = true;
      }
    }
    return std::min(count, static_cast<int>(workers_.size()));
  }

  [[noreturn]] void Work() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      lock.unlock();
      TakeParts();
      lock.lock();
    }
  }

  void TakeParts() {
    const InLoop in_loop;
    for (;;) {
      int index;
      {
        std::lock_guard lock(mutex_);
        if (next_ >= parts_) break;
        index = next_++;
      }
      std::exception_ptr failure;
      try {
        part_(context_, index, parts_);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (failure && !error_) error_ = failure;
      if (--unfinished_ == 0) done_.notify_one();
    }
  }

  std::mutex run_mutex_;
  std::vector<std::thread> workers_;
  bool start_failed_ = false;

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t generation_ = 0;
  parallel_detail::PartFunction part_ = nullptr;
  void* context_ = nullptr;
  int parts_ = 0, next_ = 0, unfinished_ = 0;
  std::exception_ptr error_;
};

Pool& ThePool() {
  static Pool& pool = *new Pool;
  return pool;
}

}  // namespace

int UsableCores() {
  static const int cores = ProcessCores();
  return cores;
}

int ThreadLimit() { return kThreadsPerCore * UsableCores(); }

void SetThreadCount(int n) {
  g_threads = std::min(n, ThreadLimit());
  ThePool().Retry();
}

int ThreadCount() {
  const int n = g_threads.load();
  return n >= 1 ? n : UsableCores();
}

namespace parallel_detail {

void RunParts(int wanted, PartFunction part, void* context) {
  if (t_in_loop || wanted <= 1) {
    RunOnCaller(part, context);
  } else {
    ThePool().Run(wanted, part, context);
  }
}

}  // namespace parallel_detail

}  // namespace vorlen
