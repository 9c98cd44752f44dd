#include "measure_observer.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <vector>

#include "measure/measurement_reader.h"

namespace vorlen {

bool MeasureObserver::Read(const LayerStack& stack, MessageLog& log) {
  std::vector<Measurement> list;
  if (ReadMeasurementFileReported(list, file_, stack.process, log) != 0) return false;
  const auto step_count = static_cast<std::int32_t>(stack.process.steps.size());
  if (recorder_) {
    recorder_->Replace(std::move(list), step_count);
  } else {
    recorder_ = std::make_unique<MeasurementRecorder>(std::move(list), step_count, *log_);
  }
  return true;
}

bool MeasureObserver::Write(const std::filesystem::path& folder, bool json, MessageLog& log) const {
  const std::vector<MeasurementRow> rows =
      recorder_ ? recorder_->Rows() : std::vector<MeasurementRow>{};
  const std::string text = json ? MeasurementsJson(rows) : MeasurementsCsv(rows);
  const std::filesystem::path path = folder / (json ? "measurements.json" : "measurements.csv");
  // Written beside its final name and renamed, so a reader never sees half a table.
  const std::filesystem::path temporary = folder / (path.filename().string() + ".part");
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  std::error_code ec;
  if (ok) std::filesystem::rename(temporary, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(temporary, ec);
    log.AddLine(fmt::format("ERROR: Could not write the measurements {}", path.string()));
    return false;
  }
  log.AddLine(fmt::format("{} measurements saved to \"{}\"", rows.size(), path.string()));
  return true;
}

}  // namespace vorlen
