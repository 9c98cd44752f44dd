#pragma once
// Developer traces. They go to standard error, and only when the environment variable
// VORLEN_TRACE is set; users never see them otherwise.

#include <string_view>

#include <fmt/format.h>

namespace vorlen {

// Writes the text (cut to its first 1023 characters) and a line feed. Any thread.
void DebugTrace(std::string_view text) noexcept;

template <typename... Args>
void DebugTrace(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    DebugTrace(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
  } catch (...) {
  }
}

// True when VORLEN_TRACE is set (read once).
bool DebugTraceEnabled() noexcept;

// The text DebugTrace writes for a given input, without the line feed (for tests).
std::string_view DebugTraceCut(std::string_view text) noexcept;

// Microseconds since the epoch by the system clock, for traces that are lined up with
// the times another program took (a script that sends input events).
long long WallMicroseconds() noexcept;

// Numeric identifier of the calling thread, for the traces that name it.
unsigned long long CurrentThreadId() noexcept;

}  // namespace vorlen
