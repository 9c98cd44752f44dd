#pragma once
// The window's side of the cross-sections: the "Cross-section" menu item, the snapshot of
// every step of the runs (kept beside the pictures, arrays that did not change shared
// between steps), and the panel that shows the browsed step's section.

#include <QObject>
#include <memory>
#include <vector>

#include "engine/structure_snapshot.h"
#include "shell/run_controller.h"
#include "shell/step_observer.h"

class QAction;
class QMainWindow;

namespace vorlen {

class SectionPanel;

class SectionHook : public QObject, public StepObserver {
  Q_OBJECT
 public:
  // Adds the menu item to the window's bar and registers with the controller; both must
  // outlive the hook.
  SectionHook(QMainWindow& window, RunController& controller);
  ~SectionHook() override;

  // The window shows another picture (browsing, a new step): the panel follows.
  void Browse();

  QAction* action() const { return action_; }
  // Null until the menu item is first chosen.
  SectionPanel* panel() const { return panel_; }
  // The snapshot of picture `index` (in the window's picture order), or null.
  std::shared_ptr<const StructureSnapshot> StepSnapshot(std::int32_t index) const;

  // StepObserver
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override;

 private:
  void Open();

  QMainWindow& window_;
  RunController& controller_;
  QAction* action_ = nullptr;
  SectionPanel* panel_ = nullptr;
  std::vector<std::shared_ptr<const StructureSnapshot>> steps_;
};

}  // namespace vorlen
