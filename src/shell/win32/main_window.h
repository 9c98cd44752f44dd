#pragma once
// The application's window on Win32: the render child in the upper 60 % of the client
// area showing the browsed picture, the read-only Edit panel with the messages below it,
// the status bar naming the layout and the process file, and the top-level menu
// commands: the five of the run, then Export…, Cross-section, Watch, Measurements and
// Open report. As the Qt window, it decides nothing itself: the commands, their lines
// and the menu rules are RunController's.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace vorlen {

class MessageLog;
class RunController;

// Writes the report of the controller's last run (the browsed step in 3-D, the
// measurements of `measurements` when given) into a new temporary folder and returns its
// page; nothing, with the reason in the log, when it cannot.
using WindowReportWriter = std::function<std::optional<std::filesystem::path>(
    const RunController& controller, const std::optional<std::filesystem::path>& measurements,
    MessageLog& log)>;

struct Win32WindowOptions {
  std::optional<std::filesystem::path> layout;   // loaded at start, as Load GDSII does
  std::optional<std::filesystem::path> process;  // then run, as Run Process does
  std::optional<std::filesystem::path> measure;  // shown in the Measurements list
  std::optional<std::uint64_t> history_budget;   // bytes of the steps' history (--history-memory)
  WindowReportWriter write_report;               // Open report; without it the item is grey
  // Ctrl+C, Ctrl+Break or closing the console (the platform's stop signal, which the
  // caller has taken over) closes the window as its Close does: a running step ends first.
  bool close_on_stop_signal = false;
};

// Creates the window, runs its message loop until it closes and returns the exit code:
// 0, also when the window could not be made (its message box has said why) or a stop
// signal closed it (the caller tells that apart).
int RunWin32Window(const Win32WindowOptions& options);

}  // namespace vorlen
