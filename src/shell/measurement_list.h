#pragma once
// What a window's Measurements list shows, without a toolkit: the values of a measurement
// file on the browsed step, one row per measurement that wants the step (name, value,
// limit), the rows outside their limits marked. The file is read against the process of
// the last run, again whenever a run brings another process, its lines going to the log.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "engine/structure_snapshot.h"
#include "measure/measurement.h"
#include "process/process_file.h"

namespace vorlen {

struct MeasurementListRow {
  std::string name;
  std::string value;   // micrometres, or "none"
  std::string limit;   // LimitText
  bool broken = false;
  std::string reason;  // "below the minimum" / "above the maximum" for a broken row
};

class MeasurementList {
 public:
  // The file to show from now on; it is read at the next Show that has a process.
  void SetFile(const std::filesystem::path& file);
  const std::optional<std::filesystem::path>& file() const { return file_; }

  // The values on `snapshot` (null: none browsed) of a run of `process` (null: no run
  // yet). The file is read when it is new or the process differs from the one it was read
  // against; a file with faults shows no rows until it is chosen again. `absent` is the
  // caption for a step without a structure (its history let go of it).
  void Show(const ProcessFile* process, const StructureSnapshot* snapshot, MessageLog& log,
            const std::string& absent = {});

  // "Step 23: metal_strip photoresist strip", or why nothing is shown.
  const std::string& caption() const { return caption_; }
  const std::vector<MeasurementListRow>& rows() const { return rows_; }

 private:
  std::optional<std::filesystem::path> file_;
  std::optional<ProcessFile> read_for_;  // the process the measurements were read against
  std::vector<Measurement> measurements_;
  bool faulty_ = false;
  std::string caption_ = "No measurements loaded";
  std::vector<MeasurementListRow> rows_;
};

// The limit column's text: "0.09 to 0.11", "at least 0.3", "at most 4.5" or "" (um).
std::string LimitText(const Measurement& measurement);

}  // namespace vorlen
