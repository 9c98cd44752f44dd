#pragma once
// A window's run workers and their hand-offs to the window's thread, for any toolkit. The
// window says how a call reaches its thread (WindowThread); this keeps the list of worker
// threads, joins each once its body has returned, and once the window closes answers the
// hand-offs without running them while it waits for every worker to end.
//
// Threads: everything but Send is called on the window's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace vorlen {

// How calls reach a window's thread: what each toolkit does its own way.
class WindowThread {
 public:
  virtual ~WindowThread() = default;
  // Whether the caller is on the window's thread.
  virtual bool IsCurrent() const = 0;
  // Another thread: runs call on the window's thread and returns once it has returned
  // there. The window's thread must serve it also while it waits in ServePending.
  virtual void Send(const std::function<void()>& call) = 0;
  // Queues call on the window's thread and returns at once; a call still queued when the
  // WindowThread goes is dropped.
  virtual void Post(std::function<void()> call) = 0;
  // The window's thread: serves what waits in its queue (the sent calls too), or waits a
  // few milliseconds for something to come.
  virtual void ServePending() = 0;
};

class WorkerThreads {
 public:
  // thread must outlive this object.
  explicit WorkerThreads(WindowThread& thread) : thread_(thread) {}
  // Lets every worker finish first (FinishAll).
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs body on a new thread, which is joined on the window's thread once body has
  // returned; false when none could be started (body is then not run), as once FinishAll
  // has begun.
  bool StartWorker(std::function<void()> body);
  // A worker: runs done on the window's thread and returns once it has returned there (on
  // the window's thread itself it runs at once). Once FinishAll has begun, done is not run.
  void Send(std::function<void()> done);
  // Joins the workers whose body has returned. Nothing while FinishAll waits: it joins
  // them itself.
  void JoinFinished();
  // Lets every worker finish, serving the window's thread meanwhile (a worker's hand-off
  // then returns without running), and joins them. The hand-offs stay unanswered from
  // then on, and no worker starts.
  void FinishAll();

  bool closing() const { return closing_; }
  // Whether a worker has not been joined yet.
  bool busy() const { return !workers_.empty(); }
  // How many hand-offs have run on the window's thread.
  std::int64_t served() const { return served_.load(); }

 private:
  // The window's thread: runs done unless closing.
  void Serve(const std::function<void()>& done);

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  WindowThread& thread_;
  bool closing_ = false;  // the window's thread only
  std::atomic<std::int64_t> served_{0};
  std::list<Worker> workers_;
  // Whether this object is still there, for the joins the workers post to the window's
  // thread as their last act.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlen
