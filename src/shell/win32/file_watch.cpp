#include "shell/win32/file_watch.h"

#include <system_error>
#include <vector>

#include "base/quiet_change.h"

namespace vorlen {

FileWatch::FileWatch(const std::filesystem::path& process, const std::filesystem::path& layout,
                     HWND window, UINT message)
    : watcher_(std::make_unique<FileWatcher>(std::vector<std::filesystem::path>{process, layout})) {
  if (!watcher_->ok()) {
    error_ = watcher_->error();
    return;
  }
  try {
    thread_ = std::thread([this, process, layout, window, message] {
      QuietChangeWait wait;
      wait.required = {process, layout};
      wait.cancelled = [this] { return stop_.load(); };
      std::vector<bool> changed;
      for (;;) {
        const QuietChange result = WaitForQuietChange(*watcher_, wait, changed);
        if (result == QuietChange::kCancelled) return;
        if (result != QuietChange::kChanged) {
          // A stop signal ends the window itself; a failed watch is said there.
          if (result == QuietChange::kFailed) PostMessageW(window, message, kWatchFailed, 0);
          return;
        }
        changed.resize(2, false);
        const WPARAM what = (changed[0] ? kProcessChanged : WPARAM{0}) | (changed[1] ? kLayoutChanged : WPARAM{0});
        PostMessageW(window, message, what, 0);
      }
    });
  } catch (const std::system_error& e) {
    error_ = e.what();
  }
}

FileWatch::~FileWatch() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace vorlen
