#include "run_watch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>
#include <string>
#include <system_error>
#include <thread>

#include "base/change_watch.h"
#include "base/platform.h"

namespace vorlen {

namespace {

enum class Wait { kChanged, kSignal, kFailed };

// Waits until a watched file was written and then left alone for the quiet moment, and
// both files exist. Sets which of them changed.
Wait WaitForChange(ChangeWatch& watch, const RunOptions& options, bool& process_changed,
                   bool& layout_changed) {
  process_changed = layout_changed = false;
  bool waiting_reported = false;
  std::vector<bool> changed;
  for (;;) {
    switch (watch.Wait(changed)) {
      case ChangeWatch::Event::kStopSignal:
      case ChangeWatch::Event::kClosed:
        return Wait::kSignal;
      case ChangeWatch::Event::kFailed:
        return Wait::kFailed;
      case ChangeWatch::Event::kChanged:
        break;
    }
    process_changed = process_changed || changed[0];
    layout_changed = layout_changed || changed[1];
    // A changed measurement file re-reads the process file too; the re-run finds no
    // changed step and takes only the measurements whose text changed.
    if (changed.size() > 2 && changed[2]) process_changed = true;
    // Quiet: go on once both files are there (a deleted file is waited for: its return is
    // a change of its own).
    std::error_code ec;
    if (std::filesystem::exists(options.process, ec) &&
        std::filesystem::exists(options.layout, ec)) {
      return Wait::kChanged;
    }
    if (!waiting_reported) {
      const std::filesystem::path& missing =
          std::filesystem::exists(options.process, ec) ? options.layout : options.process;
      std::fprintf(stderr, "vorlen: waiting for %s to be there again\n", missing.string().c_str());
      waiting_reported = true;
    }
  }
}

}  // namespace

bool PrepareWatchSignals() { return InstallStopSignal(); }

// A signal wakes the wait at once; the stopper's end is seen within one wait, which is
// short because every run ends by joining this thread (waits of 100 ms cost each run
// some 50 ms, a fifth of a whole run at -N 2000 on all cores).
SignalStopper::SignalStopper(std::function<void()> on_signal) {
  try {
    thread_ = std::thread([this, on_signal = std::move(on_signal)] {
      while (!done_.load()) {
        if (WaitForStopSignal(std::chrono::milliseconds(10))) {
          on_signal();
          return;
        }
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had (an address-space cap leaves no room for its stack): the run
    // goes on, and a stop signal is not seen until it ends.
  }
}

SignalStopper::~SignalStopper() {
  done_.store(true);
  if (thread_.joinable()) thread_.join();
}

int WatchAndRerun(const RunOptions& options, const WatchHooks& hooks) {
  std::vector<std::filesystem::path> watched = {options.process, options.layout};
  if (options.measure) watched.push_back(*options.measure);
  ChangeWatch watch(watched);
  if (!watch.ok()) {
    std::fprintf(stderr, "vorlen: --watch: %s\n", watch.error().c_str());
    return kExitSystem;
  }
  if (options.measure) {
    std::fprintf(stderr, "vorlen: watching %s, %s and %s (Ctrl+C ends)\n",
                 options.process.string().c_str(), options.layout.string().c_str(),
                 options.measure->string().c_str());
  } else {
    std::fprintf(stderr, "vorlen: watching %s and %s (Ctrl+C ends)\n",
                 options.process.string().c_str(), options.layout.string().c_str());
  }

  std::atomic<bool> stop{false};
  while (!stop.load()) {
    bool process_changed = false, layout_changed = false;
    const Wait wait = WaitForChange(watch, options, process_changed, layout_changed);
    if (wait == Wait::kSignal) break;
    if (wait == Wait::kFailed) return kExitSystem;
    // A layout that fails to load keeps the last good run; its lines say why.
    if (layout_changed && !hooks.reload_layout()) continue;
    StopSource stop_run;
    {
      const SignalStopper stopper([&] {
        stop = true;
        hooks.on_stop();
        stop_run.RequestStop();
      });
      hooks.rerun(stop_run.token());
    }
  }
  return kExitOk;
}

}  // namespace vorlen
