#pragma once
// The "Measurements" dock: the rows of shell/measurement_list.h in a table, a red mark (a
// red swatch and red text) on a value outside its limits.

#include <filesystem>
#include <optional>

#include <QDockWidget>

#include "base/message_log.h"
#include "engine/structure_snapshot.h"
#include "measure/measurement.h"
#include "process/process_file.h"
#include "shell/measurement_list.h"

class QLabel;
class QTableWidget;

namespace vorlen {

class MeasurementsDock : public QDockWidget {
  Q_OBJECT
 public:
  explicit MeasurementsDock(QWidget* parent = nullptr);

  // The file to show from now on; it is read at the next Show that has a process.
  void SetFile(const std::filesystem::path& file) { list_.SetFile(file); }
  const std::optional<std::filesystem::path>& file() const { return list_.file(); }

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
  MeasurementList list_;
};


}  // namespace vorlen
