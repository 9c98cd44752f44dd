#pragma once
// Reads process-file text in memory and keeps what the log received.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/message_log.h"
#include "process/process_file.h"
#include "process/process_reader.h"

namespace vorlen::testing {

struct ReadResult {
  int result = -1;
  ProcessFile file;
  std::vector<std::string> log;
};

// Without `colors` no -scolor name is known and the substrate is black.
inline ReadResult ReadText(std::string_view text, const ColorTable& colors = {}) {
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ReadResult r;
  r.result = ReadProcessText(r.file, text, colors, log);
  r.log = sink->Lines();
  return r;
}

// The three commands every complete file needs, on lines 1 to 3.
inline constexpr std::string_view kHeader =
    "settings -version 4\n"
    "location -x 0 -y 0 -dx 20 -dy 10\n"
    "gds -cell TOP\n";

}  // namespace vorlen::testing
