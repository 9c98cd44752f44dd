#pragma once
// "Export…" in the window's menu bar: asks for a file name and writes the step the window
// shows in the format of the name's extension (.glb, .vti; .stl for a folder of that name
// with one file per layer; see export/step_export.h). Its lines go to the message panel.

#include <filesystem>
#include <functional>
#include <optional>

#include <QObject>

#include "engine/structure_snapshot.h"

class QAction;
class QMenuBar;
class QWidget;

namespace vorlen {

class MessageLog;

class ExportAction : public QObject {
  Q_OBJECT
 public:
  // The step the window shows, or nothing when it has none to export.
  using BrowsedStep = std::function<std::optional<StructureSnapshot>()>;
  // The file to write; nothing on cancel.
  using ChooseFile = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

  // Adds the item to `bar` before `before` (at the end when null), disabled. Without
  // `choose` a save dialog asks.
  ExportAction(QWidget* window, QMenuBar* bar, QAction* before, BrowsedStep browsed,
               MessageLog& log, ChooseFile choose = {});

  QAction* action() const { return action_; }
  // Why the browsed step has no structure to export, when it has a picture (empty
  // otherwise): the line written instead of "No step to export: run a process first".
  void SetAbsentText(std::function<std::string()> absent) { absent_ = std::move(absent); }
  // Enabled when the window allows it (as Save images: pictures there, no run going).
  void SetEnabled(bool enabled);
  // What the item does; true when the files were written.
  bool Trigger();

 private:
  QWidget* window_;
  QAction* action_;
  BrowsedStep browsed_;
  MessageLog& log_;
  ChooseFile choose_;
  std::function<std::string()> absent_;
};

// The save dialog of Export…: glTF, STL or VTK ImageData, the extension added from the
// chosen filter when the name has none.
std::optional<std::filesystem::path> ChooseExportFile(QWidget* parent);

}  // namespace vorlen
