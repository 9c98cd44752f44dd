/*
 * Passes each step's completion from its worker thread to the thread in Run. The worker posts a
 * pointer in pending_ and blocks; Run takes it, calls it unlocked, raises served_ and joins the
 * worker. One mutex guards the queue, the pointer and both counters, and one condition variable
 * signals both directions.
 */
#include "shell/sync_run_host.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

namespace vorlen {

SyncRunHost::SyncRunHost(std::filesystem::path gds_path, std::filesystem::path process_path)
    : gds_path_(std::move(gds_path)), process_path_(std::move(process_path)) {}

SyncRunHost::~SyncRunHost() {
  // A caller that never called Run still gets its workers' hand-offs served.
  Run();
}

bool SyncRunHost::StartWorker(std::function<void()> body) {
  try {
    std::thread worker(std::move(body));
    std::lock_guard lock(mutex_);
    // The next worker must be queued before the hand-off that starts it returns, or Run would find
    // the queue empty and leave.
    workers_.push_back(std::move(worker));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void SyncRunHost::SendStepDone(std::function<void()> done) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pending_ == nullptr; });
  // Points at this call's own parameter, which stays alive because the wait below outlasts its
  // use.
  pending_ = &done;
  const std::uint64_t ticket = ++posted_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return served_ >= ticket; });
}

void SyncRunHost::Run(const std::function<void()>& idle) {
  for (;;) {
    std::function<void()>* done = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (workers_.empty()) return;
      while (pending_ == nullptr) {
        if (changed_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
            pending_ == nullptr && idle) {
          // Unlocked so that a worker can post its hand-off while idle runs.
          lock.unlock();
          idle();
          lock.lock();
        }
      }
      done = pending_;
      pending_ = nullptr;
    }
    // The step-done runs here, as on the window's thread; it may start the next worker.
    (*done)();
    std::thread finished;
    {
      std::lock_guard lock(mutex_);
      finished = std::move(workers_.front());
      workers_.pop_front();
      ++served_;
    }
    changed_.notify_all();
    finished.join();
  }
}

void SyncRunHost::ShowMessage(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace vorlen
