// Arbitrary bytes as a process file: the reader must neither crash nor hang, and must
// end with the Substrate step first and a result of 0 or 1. Colour lines from the same
// bytes exercise the colour-table parser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/message_log.h"
#include "process/color_table.h"
#include "process/process_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vorlen::ColorTable colors{{{"beige", 245, 245, 220}, {"red", 255, 0, 0}}};
  static vorlen::MessageLog log(std::make_shared<vorlen::DiscardLogSink>());

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vorlen::ProcessFile file;
  const int result = vorlen::ReadProcessText(file, text, colors, log);
  if (result != 0 && result != 1) std::abort();
  if (file.steps.empty() || file.steps.front().kind != vorlen::StepType::Substrate) std::abort();
  // A file without faults holds only values that passed their checks.
  if (result == 0) {
    if (file.grid_n < 200 || file.grid_n > 2000) std::abort();
    if (!(file.window_dx > 0.0f) || !(file.window_dy > 0.0f)) std::abort();
    if (file.camera_angle < 0.0f || file.camera_angle > 89.0f) std::abort();
  }

  vorlen::ColorEntry entry;
  (void)vorlen::ParseColorLine(text.substr(0, text.find('\n')), entry);
  return 0;
}
