/*
 * Puts an item in the menu bar that fetches the browsed step, asks for a file name and hands both
 * to the exporter. The step is fetched before the dialog opens, so a missing step ends in a log
 * line without a question, and what gets written is the step shown when the item was chosen.
 * Cancelling is silent, while a failed write and a finished one each log a line.
 */
#include "shell/qt/export_action.h"

#include <QAction>
#include <QFileDialog>
#include <QMenuBar>
#include <QString>

#include <fmt/format.h>

#include "base/message_log.h"
#include "export/step_export.h"

namespace vorlen {

ExportAction::ExportAction(QWidget* window, QMenuBar* bar, QAction* before, BrowsedStep browsed,
                           MessageLog& log, ChooseFile choose)
    : QObject(window),
      window_(window),
      action_(new QAction(QStringLiteral("&Export…"), window)),
      browsed_(std::move(browsed)),
      log_(log),
      choose_(choose ? std::move(choose) : ChooseFile(ChooseExportFile)) {
  bar->insertAction(before, action_);
  action_->setEnabled(false);
  connect(action_, &QAction::triggered, this, [this] { Trigger(); });
}

void ExportAction::SetEnabled(bool enabled) { action_->setEnabled(enabled); }

bool ExportAction::Trigger() {
  std::optional<StructureSnapshot> step = browsed_();
  if (!step) {
    const std::string absent = absent_ ? absent_() : std::string();
    log_.AddLine(absent.empty() ? std::string("No step to export: run a process first") : absent);
    return false;
  }
  const std::optional<std::filesystem::path> file = choose_(window_);
  if (!file) return false;
  if (const auto failure = ExportStepToFile(*step, *file)) {
    log_.AddLine(fmt::format("ERROR: could not write {}: {}", failure->path.string(), failure->reason));
    return false;
  }
  log_.AddLine(fmt::format("Exported step {} {} to {}", step->step_number, step->title, file->string()));
  return true;
}

std::optional<std::filesystem::path> ChooseExportFile(QWidget* parent) {
  const QString filters = QStringLiteral(
      "glTF binary (*.glb);;STL solids, one per layer (*.stl);;VTK ImageData (*.vti)");
  QString selected;
  QString name = QFileDialog::getSaveFileName(parent, QStringLiteral("Export step"), QString(),
                                              filters, &selected);
  if (name.isEmpty()) return std::nullopt;
  std::filesystem::path path = name.toStdString();
  if (!ExportFormatOfFile(path)) {
    // The extension is cut from the chosen filter's text: in "STL solids, one per layer (*.stl)"
    // star is the position of "*.", and the four characters from star + 1 are ".stl". Filters
    // added above therefore need three-letter extensions. Without a "*." the name gets ".glb".
    const qsizetype star = selected.indexOf(QLatin1String("*."));
    const QString extension = star >= 0 ? selected.mid(star + 1, 4) : QStringLiteral(".glb");
    path += extension.toStdString();
  }
  return path;
}

}  // namespace vorlen
