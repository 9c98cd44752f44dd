#pragma once
// The "Measurements" dock: the values of a measurement file on the browsed step, one row
// per measurement that wants the step (name, value, limit), a red mark (a red swatch and
// red text) on a value outside its limits. The file is read against the process of the last run, again whenever a run
// brings another process, its lines going to the panel.

#include <filesystem>
#include <optional>

#include <QDockWidget>

#include "base/message_log.h"
#include "engine/structure_snapshot.h"
#include "measure/measurement.h"
#include "process/process_file.h"

class QLabel;
class QTableWidget;

namespace vorlen {

class MeasurementsDock : public QDockWidget {
  Q_OBJECT
 public:
  explicit MeasurementsDock(QWidget* parent = nullptr);

  // The file to show from now on; it is read at the next Show that has a process.
  void SetFile(const std::filesystem::path& file);
  const std::optional<std::filesystem::path>& file() const { return file_; }

  // Shows the values on `snapshot` (null: none browsed) of a run of `process` (null: no
  // run yet). The file is read when it is new or the process differs from the one it was
  // read against; a file with faults shows no rows until it is chosen again.
  // absent: the caption for a step without a structure (its history let go of it).
  void Show(const ProcessFile* process, const StructureSnapshot* snapshot, MessageLog& log,
            const QString& absent = {});

  QTableWidget* table() const { return table_; }
  // "Step 23: metal_strip photoresist strip", or why nothing is shown.
  QLabel* caption() const { return caption_; }

 private:
  QLabel* caption_ = nullptr;
  QTableWidget* table_ = nullptr;
  std::optional<std::filesystem::path> file_;
  std::optional<ProcessFile> read_for_;  // the process the measurements were read against
  std::vector<Measurement> measurements_;
  bool faulty_ = false;
};

// The limit column's text: "0.09 to 0.11", "at least 0.3", "at most 4.5" or "" (um).
QString LimitText(const Measurement& measurement);

}  // namespace vorlen
