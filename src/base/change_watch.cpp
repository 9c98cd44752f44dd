/*
 * Waits for file changes in slices of at most 100 ms, so that one loop can notice a close, gather
 * changes and time the quiet moment. Changes add up in the caller's vector until a slice times out
 * with that moment over.
 */
#include "base/change_watch.h"

#include <algorithm>

namespace vorlen {

namespace {
// How often a wait looks whether it was closed.
constexpr std::chrono::milliseconds kCloseCheck{100};
}  // namespace

ChangeWatch::ChangeWatch(const std::vector<std::filesystem::path>& files,
                         std::chrono::milliseconds quiet)
    : watcher_(files), quiet_ms_(quiet.count()) {}

ChangeWatch::Event ChangeWatch::Wait(std::vector<bool>& changed) {
  using Clock = std::chrono::steady_clock;
  std::vector<bool> now;
  changed.clear();
  bool pending = false;
  Clock::time_point quiet_until{};
  for (;;) {
    if (closed_.load()) return Event::kClosed;
    std::chrono::milliseconds slice = kCloseCheck;
    if (pending) {
      // Rounded up, since 0.4 ms left would otherwise become a slice of 0 and the loop would spin;
      // a moment already past is clamped to 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(quiet_until - Clock::now());
      slice = std::clamp(left, std::chrono::milliseconds(0), kCloseCheck);
    }
    switch (watcher_.Wait(slice, now)) {
      case FileWatcher::Event::kStopSignal:
        return Event::kStopSignal;
      case FileWatcher::Event::kFailed:
        return Event::kFailed;
      case FileWatcher::Event::kChanged:
        if (changed.size() < now.size()) changed.resize(now.size(), false);
        // Merged, so a file marked by an earlier event stays marked when a later one names
        // another.
        for (std::size_t i = 0; i < now.size(); ++i) changed[i] = changed[i] || now[i];
        // Each write starts the quiet moment anew.
        pending = true;
        quiet_until = Clock::now() + std::chrono::milliseconds(quiet_ms_.load());
        break;
      case FileWatcher::Event::kTimeout:
        if (pending && Clock::now() >= quiet_until) return Event::kChanged;
        break;
    }
  }
}

}  // namespace vorlen
