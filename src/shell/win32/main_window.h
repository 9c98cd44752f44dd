#pragma once
// The application's window on Win32: the render child in the upper 60 % of the client
// area showing the browsed picture, the read-only Edit panel with the messages below it,
// the status bar naming the layout and the process file, and the five top-level menu
// commands. As the Qt window, it decides nothing itself: the commands, their lines and
// the menu rules are RunController's.

#include <filesystem>
#include <optional>

namespace vorlen {

struct Win32WindowOptions {
  std::optional<std::filesystem::path> layout;   // loaded at start, as Load GDSII does
  std::optional<std::filesystem::path> process;  // then run, as Run Process does
};

// Creates the window, runs its message loop until it closes and returns the exit code:
// 0, also when the window could not be made (its message box has said why).
int RunWin32Window(const Win32WindowOptions& options);

}  // namespace vorlen
