#pragma once
// The window's Open report: the page of the window's last run, from the steps its history
// keeps, written into a new "Vorlen {stem} report" folder (" (2)" … when it exists) under
// a temporary folder. Toolkit-free: the Win32 window calls it, the tests call it on any
// platform.

#include <filesystem>
#include <optional>

#include "base/message_log.h"
#include "shell/run_controller.h"

namespace vorlen {

// Every step of the last run with its picture and time, the browsed step in 3-D (when its
// structure is kept) and the measurements of `measurements` when given, into a new folder
// under `temporary`. The page's path, or nothing with the reason in the log.
std::optional<std::filesystem::path> WriteWindowReportInto(
    const RunController& controller, const std::optional<std::filesystem::path>& measurements,
    const std::filesystem::path& temporary, MessageLog& log);

// The same under the system's temporary folder.
std::optional<std::filesystem::path> WriteWindowReport(
    const RunController& controller, const std::optional<std::filesystem::path>& measurements,
    MessageLog& log);

}  // namespace vorlen
