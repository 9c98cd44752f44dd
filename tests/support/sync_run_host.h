#pragma once
// A RunHost without a window, for tests and benchmarks that drive the window's controller
// on real threads: the process and layout files are given up front, message boxes go to
// standard error, and Run() serves the worker's hand-offs on the calling thread until its
// run has ended and it has been joined.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/run_controller.h"

namespace vorlen {

class SyncRunHost final : public RunHost {
 public:
  SyncRunHost(std::filesystem::path gds_path, std::filesystem::path process_path)
      : gds_path_(std::move(gds_path)), process_path_(std::move(process_path)) {}
  // A caller that never called Run still gets its worker's hand-offs served.
  ~SyncRunHost() override { Run(); }
  SyncRunHost(const SyncRunHost&) = delete;
  SyncRunHost& operator=(const SyncRunHost&) = delete;

  // The file the next Run command reads.
  void set_process_path(std::filesystem::path path) { process_path_ = std::move(path); }

  // Serves the hand-offs on this thread until the worker's last one, then joins it. idle,
  // when given, is called on this thread about every 100 ms while a step runs.
  void Run(const std::function<void()>& idle = {}) {
    while (worker_.joinable()) {
      std::function<void()>* done = nullptr;
      bool last = false;
      {
        std::unique_lock lock(mutex_);
        while (pending_ == nullptr) {
          if (changed_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
              pending_ == nullptr && idle) {
            lock.unlock();
            idle();
            lock.lock();
          }
        }
        done = pending_;
        last = last_;
      }
      (*done)();
      {
        std::lock_guard lock(mutex_);
        pending_ = nullptr;
        ++served_;
      }
      changed_.notify_all();
      if (last) worker_.join();
    }
  }

  // RunHost
  std::optional<std::filesystem::path> ChooseProcessFile() override { return process_path_; }
  std::optional<std::filesystem::path> ChooseGdsFile() override { return gds_path_; }
  bool StartWorker(std::function<void()> body) override {
    try {
      worker_ = std::thread(std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void SendStepDone(std::function<void()> done) override { Post(done, false); }
  void SendRunEnded(std::function<void()> done) override { Post(done, true); }
  void SetMenus(const MenuState&) override {}
  void ShowGdsPath(const std::filesystem::path&) override {}
  void ShowProcessPath(const std::filesystem::path&) override {}
  void ShowPicture(const StepImage*) override {}
  void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void Quit() override {}

 private:
  // Worker: waits until this hand-off has been served.
  void Post(std::function<void()>& done, bool last) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ == nullptr; });
    pending_ = &done;
    last_ = last;
    const std::uint64_t ticket = ++posted_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return served_ >= ticket; });
  }

  std::filesystem::path gds_path_;
  std::filesystem::path process_path_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()>* pending_ = nullptr;  // the hand-off waiting to be served
  bool last_ = false;
  std::uint64_t posted_ = 0;
  std::uint64_t served_ = 0;
};

}  // namespace vorlen
