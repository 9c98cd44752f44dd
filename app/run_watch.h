#pragma once
// `vorlen run ... --watch`: after the first run, each write of the process file or the
// layout runs the file again from its first changed step.

#include <atomic>
#include <functional>
#include <thread>

#include "commands.h"
#include "run/stop_token.h"

namespace vorlen {

// Takes over Ctrl+C and SIGTERM (the platform's stop signal), so that the watch receives
// them as events; call before any thread is started. False when the signals could not be
// set up.
bool PrepareWatchSignals();

// While it lives, a thread of its own waits for the platform's stop signal and, once one
// has arrived (also before), calls on_signal once there.
class SignalStopper {
 public:
  explicit SignalStopper(std::function<void()> on_signal);
  ~SignalStopper();
  SignalStopper(const SignalStopper&) = delete;
  SignalStopper& operator=(const SignalStopper&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct WatchHooks {
  // Loads the layout again; false when it failed (its lines say why), and the last good
  // run stays.
  std::function<bool()> reload_layout;
  // Runs the process file again (and saves what it makes); stops after the running step
  // once stop says so.
  std::function<void(StopToken stop)> rerun;
  // A stop signal came during a re-run: the stop request's lines.
  std::function<void()> on_stop;
};

// Watches the folders of the layout and the process file until a stop signal; one during
// a re-run ends it after its step and then the watch. Returns 0, or 3 when the files
// cannot be watched.
int WatchAndRerun(const RunOptions& options, const WatchHooks& hooks);

}  // namespace vorlen
