#pragma once
// The one watch of files for a re-run, of the command line's `run --watch` and of the
// window's Watch alike: the platform's FileWatcher with one debounce. A change is reported
// once the files have been left alone for a quiet moment, so that several writes within
// it (an editor that writes, then renames; a save of both files) count as one.
//
//   ChangeWatch watch({process, layout});
//   std::vector<bool> changed;
//   while (watch.Wait(changed) == ChangeWatch::Event::kChanged) { ... changed[0] ... }

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"

namespace vorlen {

class ChangeWatch {
 public:
  static constexpr std::chrono::milliseconds kQuiet{300};

  explicit ChangeWatch(const std::vector<std::filesystem::path>& files,
                       std::chrono::milliseconds quiet = kQuiet);
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  bool ok() const { return watcher_.ok(); }
  const std::string& error() const { return watcher_.error(); }

  enum class Event { kChanged, kStopSignal, kFailed, kClosed };
  // Waits until a watched file was written, renamed over, created or removed, and then
  // none was for the quiet moment. On kChanged, `changed` has one entry per file given,
  // true for each that changed since the wait began. A stop signal (base/platform.h) or
  // Close ends the wait.
  Event Wait(std::vector<bool>& changed);
  // From any thread: the running Wait, or else the next, returns kClosed soon (within a
  // tenth of a second).
  void Close() { closed_.store(true); }
  // From any thread; takes effect at the next change.
  void set_quiet(std::chrono::milliseconds quiet) { quiet_ms_.store(quiet.count()); }

 private:
  FileWatcher watcher_;
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> quiet_ms_;
};

}  // namespace vorlen
