#include "shell/qt/export_action.h"

#include <QAction>
#include <QFileDialog>
#include <QMenuBar>
#include <QString>

#include <fmt/format.h>

#include "base/message_log.h"
#include "export/stack_snapshot.h"
#include "export/step_export.h"
#include "shell/run_controller.h"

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
    log_.AddLine("Only the structure after the last step can be exported: browse to it first");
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
    const qsizetype star = selected.indexOf(QLatin1String("*."));
    const QString extension = star >= 0 ? selected.mid(star + 1, 4) : QStringLiteral(".glb");
    path += extension.toStdString();
  }
  return path;
}

std::optional<StructureSnapshot> ShownStepOf(const RunController& controller) {
  const LayerStack* stack = controller.stack();
  const auto& images = controller.step_images();
  if (stack == nullptr || controller.running() || images.empty() ||
      controller.current_image() != static_cast<std::int32_t>(images.size()) - 1) {
    return std::nullopt;
  }
  // The steps the run went through; the substrate is step 1.
  const std::int32_t done = controller.step_index();
  if (done < 1 || done > static_cast<std::int32_t>(stack->steps.size())) return std::nullopt;
  return CopyStackSnapshot(*stack, done, stack->steps[static_cast<std::size_t>(done) - 1].title);
}

}  // namespace vorlen
