// Arbitrary bytes as a measurement file against a fixed process: the reader must neither
// crash nor hang, answer 0 or 1, give nothing to run after a fault, and accept only
// measurements whose values passed their checks.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "base/message_log.h"
#include "measure/measurement_reader.h"
#include "process/process_reader.h"

namespace {

const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x -2 -y 1 -dx 8 -dy 4\n"
    "gds -cell TOP\n"
    "deposition -name film -type oxide -thickness 300 -color 1 1 1 100\n"
    "photo -name p -mask_id 1 -type 1 -res 0 -thickness 500\n";

bool InWindow(double x, double y) {
  return x >= -2.001 && x <= 6.001 && y >= 0.999 && y <= 5.001;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vorlen::MessageLog log(std::make_shared<vorlen::DiscardLogSink>());
  static const vorlen::ProcessFile process = [] {
    vorlen::ProcessFile file;
    if (vorlen::ReadProcessText(file, kProcess, vorlen::ColorTable{}, log) != 0) std::abort();
    return file;
  }();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vorlen::Measurement> list;
  const int result = vorlen::ReadMeasurementText(list, text, process, log);
  if (result != 0 && result != 1) std::abort();
  if (result == 1 && !list.empty()) std::abort();  // a faulty file yields nothing to run
  for (const vorlen::Measurement& m : list) {
    if (m.name.empty()) std::abort();
    if (m.min && m.max && *m.min > *m.max) std::abort();
    if (!InWindow(m.x0, m.y0)) std::abort();
    if ((m.kind == vorlen::MeasureKind::kStep || m.kind == vorlen::MeasureKind::kWidth ||
         m.kind == vorlen::MeasureKind::kGap) &&
        !InWindow(m.x1, m.y1)) {
      std::abort();
    }
    if (!std::isfinite(m.z)) std::abort();
    for (const std::int32_t k : m.steps.list) {
      if (k < 1 || k > static_cast<std::int32_t>(process.steps.size())) std::abort();
    }
  }
  return 0;
}
