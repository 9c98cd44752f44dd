#pragma once
// The Win32 window's "Watch": a thread of its own waits on the one watch of files for a
// re-run (base/change_watch.h, the same as `vorlen run --watch`'s) and posts each change
// to the window, which runs the file again there.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/change_watch.h"

namespace vorlen {

class FileWatch {
 public:
  // What the posted message's wParam holds.
  static constexpr WPARAM kProcessChanged = 1;
  static constexpr WPARAM kLayoutChanged = 2;
  static constexpr WPARAM kWatchFailed = 4;

  // Watches the process file and the layout, posting `message` to `window` after each
  // change once both files are there (a removed file is waited for); error() says why it
  // could not start.
  FileWatch(const std::filesystem::path& process, const std::filesystem::path& layout, HWND window,
            UINT message);
  // Ends the watch (within a moment) and its thread.
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<ChangeWatch> watch_;
  std::string error_;
  std::thread thread_;
};

}  // namespace vorlen
