/*
 * Passes log lines to a replaceable sink, one at a time under the log's mutex, and swallows
 * exceptions so that logging cannot fail its caller.
 */
#include "base/message_log.h"

#include <cstdio>

namespace vorlen {

MessageLog::MessageLog(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

void MessageLog::AddLine(std::string_view text) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_->Append(text);
  } catch (...) {
    // Logging never throws; a line that cannot be stored is lost.
  }
}

void MessageLog::Clear() noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_->Clear();
  } catch (...) {
  }
}

void StreamLogSink::Append(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fputc('\n', stream_);
  // Flushed at once so that lines already logged survive a crash.
  std::fflush(stream_);
}

void MemoryLogSink::Append(std::string_view line) {
  // The sink has its own lock because Lines and Text are called on it directly, without the mutex
  // of MessageLog.
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(line);
}

void MemoryLogSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::vector<std::string> MemoryLogSink::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string MemoryLogSink::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const auto& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace vorlen
