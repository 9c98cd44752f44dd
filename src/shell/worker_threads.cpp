#include "shell/worker_threads.h"

#include <system_error>

namespace vorlen {

WorkerThreads::~WorkerThreads() {
  FinishAll();
  *alive_ = false;
}

bool WorkerThreads::StartWorker(std::function<void()> body) {
  // A closing window has nobody left to hand the steps to.
  if (closing_) return false;
  JoinFinished();
  try {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, body = std::move(body), finished, alive = alive_] {
      body();
      finished->store(true);
      // Once it has finished, so that the join finds it so.
      thread_.Post([this, alive] {
        if (*alive) JoinFinished();
      });
    });
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void WorkerThreads::Serve(const std::function<void()>& done) {
  if (closing_) return;
  done();
  served_.fetch_add(1);
}

void WorkerThreads::Send(std::function<void()> done) {
  if (thread_.IsCurrent()) {
    Serve(done);
    return;
  }
  thread_.Send([this, &done] { Serve(done); });
}

void WorkerThreads::JoinFinished() {
  // The calls FinishAll serves include the posted joins: only FinishAll walks the list
  // then, so no worker goes from under it.
  if (closing_) return;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->finished->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

void WorkerThreads::FinishAll() {
  if (closing_) return;
  closing_ = true;
  // A worker may wait in its hand-off for this thread: serve it meanwhile.
  for (Worker& worker : workers_) {
    while (!worker.finished->load()) thread_.ServePending();
  }
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
}

}  // namespace vorlen
