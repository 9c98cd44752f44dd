/*
 * Opens the cross-section panel from a menu item and hands it the browsed step's snapshot. The
 * panel is created at the first opening and reused by later ones. Both callbacks are asked anew at
 * each hand-over.
 */
#include "shell/qt/section_hook.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>

#include "shell/qt/section_panel.h"

namespace vorlen {

SectionHook::SectionHook(QMainWindow& window, BrowsedStep browsed, AbsentText absent)
    : QObject(&window), window_(window), browsed_(std::move(browsed)), absent_(std::move(absent)) {
  action_ = window.menuBar()->addAction(QStringLiteral("&Cross-section"));
  connect(action_, &QAction::triggered, this, [this] { Open(); });
}

SectionHook::~SectionHook() = default;

QString SectionHook::Absent() const { return absent_ ? QString::fromStdString(absent_()) : QString(); }

void SectionHook::Browse() {
  // A hidden panel is not updated; Open fetches the browsed step when it shows the panel again.
  if (panel_ == nullptr || !panel_->isVisible()) return;
  panel_->ShowSnapshot(browsed_(), Absent());
}

void SectionHook::Open() {
  if (panel_ == nullptr) {
    // A window of its own that stays with the main window.
    panel_ = new SectionPanel(&window_);
    panel_->setWindowFlag(Qt::Window, true);
    panel_->resize(1000, 760);
  }
  panel_->show();
  panel_->raise();
  panel_->ShowSnapshot(browsed_(), Absent());
}

}  // namespace vorlen
