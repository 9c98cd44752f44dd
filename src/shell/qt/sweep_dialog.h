#pragma once
// The window's sweeps: "Sweep…" asks for one or two arguments and their values, runs the
// sweep on the last run's layout and process file on a thread of its own (into a new
// folder beside the process file), and then shows the results table and the plots; a row
// of the table opens that variant as a run.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPixmap>

#include "base/message_log.h"
#include "process/color_table.h"
#include "run/stop_token.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QResizeEvent;
class QTableWidget;

namespace vorlen {

// The argument (NAME.ARG) and values (V1,V2,... or FROM:TO:COUNT) of up to two --vary.
class SweepDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SweepDialog(QWidget* parent = nullptr);
  // The --vary texts of the rows filled in; empty rows are left out.
  std::vector<std::string> Vary() const;
  QLineEdit* argument(int row) const { return arguments_[row]; }
  QLineEdit* values(int row) const { return values_[row]; }

 private:
  QLineEdit* arguments_[2] = {};
  QLineEdit* values_[2] = {};
};

// What a sweep of the window was asked to do and where it went.
struct WindowSweep {
  std::filesystem::path layout;
  std::filesystem::path process;
  std::optional<std::filesystem::path> measure;
  std::vector<std::string> vary;
  std::filesystem::path out;  // chosen by NewSweepFolder
  ColorTable colors;          // the window's, as its runs read the process file
};

// "{stem} sweep" beside the process file, or " (2)", " (3)" … after it when taken.
std::filesystem::path NewSweepFolder(const std::filesystem::path& process);

// The sweep itself (no pictures), as `vorlen sweep` runs it; its lines go to log. Returns
// the exit code the command line would give (0, 1, 3, or 4 on a broken limit).
int RunWindowSweep(const WindowSweep& sweep, MessageLog& log, StopToken stop);

// The results of a sweep's folder: results.csv as a table, the plots to pick from, and
// "Open as run" (or a double click on a row) for the variant of the chosen row.
class SweepResults : public QDialog {
  Q_OBJECT
 public:
  using OpenVariant = std::function<void(const std::filesystem::path& process)>;
  SweepResults(const std::filesystem::path& folder, const std::string& process_name,
               OpenVariant open, QWidget* parent = nullptr);

  QTableWidget* table() const { return table_; }
  QComboBox* plots() const { return plots_; }
  QLabel* plot() const { return plot_; }
  // Opens the variant of table row `row` as a run.
  void OpenRow(int row);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowPlot(int index);
  void FitPlot();

  std::filesystem::path folder_;
  std::string process_name_;
  OpenVariant open_;
  QTableWidget* table_ = nullptr;
  QComboBox* plots_ = nullptr;
  QLabel* plot_ = nullptr;
  QPixmap pixmap_;  // the chosen plot at its own size
};

}  // namespace vorlen
