#pragma once
// The window's side of the cross-sections: the "Cross-section" menu item and the panel
// that shows the browsed step's section.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "engine/structure_snapshot.h"

class QAction;
class QMainWindow;

namespace vorlen {

class SectionPanel;

class SectionHook : public QObject {
  Q_OBJECT
 public:
  // The snapshot of the step the window shows, or null.
  using BrowsedStep = std::function<std::shared_ptr<const StructureSnapshot>()>;
  // Adds the menu item to the window's bar; the window must outlive the hook.
  // absent: why the browsed step has no structure (empty when it has one or there is none).
  using AbsentText = std::function<std::string()>;
  SectionHook(QMainWindow& window, BrowsedStep browsed, AbsentText absent = {});
  ~SectionHook() override;

  // The window shows another step (browsing, a new step, a new run): the panel follows.
  void Browse();

  QAction* action() const { return action_; }
  // Null until the menu item is first chosen.
  SectionPanel* panel() const { return panel_; }

 private:
  void Open();

  QString Absent() const;

  QMainWindow& window_;
  BrowsedStep browsed_;
  AbsentText absent_;
  QAction* action_ = nullptr;
  SectionPanel* panel_ = nullptr;
};

}  // namespace vorlen
