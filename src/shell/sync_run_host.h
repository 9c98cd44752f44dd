#pragma once
// A RunHost without a window, for the command line: the process and layout files are
// given up front, message boxes go to standard error, and Run() serves the hand-off of
// the steps on the calling thread until the run has ended. Each step still runs on a
// worker thread of its own, exactly as in the window, and every worker is joined.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/run_controller.h"

namespace vorlen {

class SyncRunHost final : public RunHost {
 public:
  SyncRunHost(std::filesystem::path gds_path, std::filesystem::path process_path);
  ~SyncRunHost() override;
  SyncRunHost(const SyncRunHost&) = delete;
  SyncRunHost& operator=(const SyncRunHost&) = delete;

  // The file the next Run command reads (a watch re-reads the same one).
  void set_process_path(std::filesystem::path path) { process_path_ = std::move(path); }

  // Serves the workers' step-done hand-offs on this thread until no worker is left,
  // joining each. idle, when given, is called on this thread about every 100 ms while a
  // step runs (a watch uses it to pass a signal on as a Stop request).
  void Run(const std::function<void()>& idle = {});

  // RunHost
  std::optional<std::filesystem::path> ChooseProcessFile() override { return process_path_; }
  std::optional<std::filesystem::path> ChooseGdsFile() override { return gds_path_; }
  bool StartWorker(std::function<void()> body) override;
  void SendStepDone(std::function<void()> done) override;
  void SetMenus(const MenuState&) override {}
  void ShowGdsPath(const std::filesystem::path&) override {}
  void ShowProcessPath(const std::filesystem::path&) override {}
  void ShowPicture(const StepImage*) override {}
  void ShowMessage(const std::string& text) override;
  void Quit() override {}

 private:
  std::filesystem::path gds_path_;
  std::filesystem::path process_path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Started workers, oldest first. Only the oldest can be in its hand-off: the next one
  // is started from inside that hand-off.
  std::deque<std::thread> workers_;
  std::function<void()>* pending_ = nullptr;  // the hand-off waiting to be served
  // Hand-offs posted and served; each worker waits until its own has been served.
  std::uint64_t posted_ = 0;
  std::uint64_t served_ = 0;
};

}  // namespace vorlen
