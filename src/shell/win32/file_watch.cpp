/*
 * Waits for changes of two files on a thread of its own and posts them to a window as a bit mask.
 * The thread starts only if the watch could be set up, and the destructor closes the watch before
 * joining it.
 */
#include "shell/win32/file_watch.h"

#include <system_error>
#include <vector>

namespace vorlen {

FileWatch::FileWatch(const std::filesystem::path& process, const std::filesystem::path& layout,
                     HWND window, UINT message)
    : watch_(std::make_unique<ChangeWatch>(std::vector<std::filesystem::path>{process, layout})) {
  if (!watch_->ok()) {
    error_ = watch_->error();
    return;
  }
  try {
    // The paths are captured by value, since the thread outlives the constructor's arguments.
    thread_ = std::thread([this, process, layout, window, message] {
      std::vector<bool> changed;
      WPARAM waiting = 0;  // changes seen while a file was missing
      for (;;) {
        switch (watch_->Wait(changed)) {
          case ChangeWatch::Event::kChanged:
            break;
          case ChangeWatch::Event::kFailed:
            PostMessageW(window, message, kWatchFailed, 0);
            return;
          case ChangeWatch::Event::kStopSignal:  // ends the window itself
          case ChangeWatch::Event::kClosed:
            return;
        }
        changed.resize(2, false);
        // Indices follow the order given to ChangeWatch: process, then layout. Bits add up while a
        // file is missing, so a layout change followed by the process file's return posts 1 | 2 =
        // 3.
        waiting |= (changed[0] ? kProcessChanged : WPARAM{0}) | (changed[1] ? kLayoutChanged : WPARAM{0});
        // A removed file is waited for: its return is a change of its own.
        std::error_code ec;
        if (!std::filesystem::exists(process, ec) || !std::filesystem::exists(layout, ec)) continue;
        PostMessageW(window, message, waiting, 0);
        waiting = 0;
      }
    });
  } catch (const std::system_error& e) {
    error_ = e.what();
  }
}

FileWatch::~FileWatch() {
  if (watch_) watch_->Close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vorlen
