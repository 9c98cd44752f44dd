/*
 * Writes trace lines to standard error through a fixed stack buffer, and supplies the clock and
 * thread values for them.
 */
#include "base/debug_trace.h"
#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vorlen {

namespace {
constexpr std::size_t kTraceBuffer = 1024;  // one byte stays for the terminating zero
}

bool DebugTraceEnabled() noexcept {
  // Presence alone counts, so an empty value enables traces too; setting the variable after the
  // first call changes nothing.
  static const bool enabled = std::getenv("VORLEN_TRACE") != nullptr;
  return enabled;
}

std::string_view DebugTraceCut(std::string_view text) noexcept {
  return text.substr(0, std::min(text.size(), kTraceBuffer - 1));
}

void DebugTrace(std::string_view text) noexcept {
  if (!DebugTraceEnabled()) return;
  char buffer[kTraceBuffer + 1];
  std::string_view cut = DebugTraceCut(text);
  cut.copy(buffer, cut.size());
  buffer[cut.size()] = '\n';
  // Text and line feed go out in one call, which keeps lines of different threads from mixing.
  std::fwrite(buffer, 1, cut.size() + 1, stderr);
}

long long WallMicroseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

unsigned long long CurrentThreadId() noexcept {
  return static_cast<unsigned long long>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

}  // namespace vorlen
