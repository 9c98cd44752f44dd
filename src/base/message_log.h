#pragma once
// The one sink of user-visible text. Every subsystem writes its progress, warnings and
// errors here, one line per AddLine; where the lines end up (standard output, a memory
// buffer in tests, the window's panel) is the sink's business.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

// Receives finished lines. Implementations must not throw.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Append(std::string_view line) = 0;  // line without its line break
  virtual void Clear() = 0;
};

class MessageLog {
 public:
  explicit MessageLog(std::shared_ptr<LogSink> sink);

  // Appends one line. The text is not split or trimmed; an empty text is an empty line.
  // Text is UTF-8. Safe to call from any thread; lines never interleave. Never throws.
  void AddLine(std::string_view text) noexcept;
  // Empties the log (the panel; a stream sink ignores it).
  void Clear() noexcept;

  LogSink& Sink() { return *sink_; }

 private:
  std::shared_ptr<LogSink> sink_;
  std::mutex mutex_;  // the worker and the main thread both write
};

// Writes every line to a stdio stream followed by "\n", flushed per line.
class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(std::FILE* stream) : stream_(stream) {}
  void Append(std::string_view line) override;
  void Clear() override {}

 private:
  std::FILE* stream_;
};

// Drops every line (benchmarks and fuzzing, where the log is not looked at).
class DiscardLogSink : public LogSink {
 public:
  void Append(std::string_view) override {}
  void Clear() override {}
};

// Keeps the lines in memory (tests, and anything that wants to read the log back).
class MemoryLogSink : public LogSink {
 public:
  void Append(std::string_view line) override;
  void Clear() override;
  std::vector<std::string> Lines() const;
  // All lines joined with "\n" after each one.
  std::string Text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vorlen
