#include "shell/qt/watch_action.h"

#include <QAction>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QString>

#include "shell/run_controller.h"

namespace vorlen {

namespace {

QString ToQString(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QString FolderOf(const std::filesystem::path& path) {
  return QFileInfo(ToQString(path)).absolutePath();
}

}  // namespace

WatchAction::WatchAction(QMenuBar* bar, RunController& controller, QObject* parent,
                         QStatusBar* status)
    : QObject(parent), controller_(controller), action_(bar->addAction(QStringLiteral("&Watch"))) {
  action_->setCheckable(true);
  action_->setEnabled(false);
  action_->setToolTip(QStringLiteral("Run again from the first changed step on each save"));
  checked_text_ = QFontMetrics(bar->font()).inFontUcs4(0x2713) ? QStringLiteral("\u2713 &Watch")
                                                                 : QStringLiteral("[x] &Watch");
  if (status != nullptr) {
    note_ = new QLabel(status);
    note_->setFont(status->font());
    status->addPermanentWidget(note_);
    note_->hide();
  }
  timer_.setSingleShot(true);
  timer_.setInterval(300);
  connect(action_, &QAction::toggled, this, [this](bool on) { SetWatching(on); });
  // A rename onto the file shows as a change of its folder; the file's own watch is then
  // lost and is set again.
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { timer_.start(); });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { timer_.start(); });
  connect(&timer_, &QTimer::timeout, this, [this] { OnQuiet(); });
}

void WatchAction::UpdateEnabled() {
  action_->setEnabled(!controller_.running() && controller_.stack() != nullptr);
}

std::optional<WatchAction::Stamp> WatchAction::StampOf(const std::filesystem::path& path) {
  const QFileInfo info(ToQString(path));
  if (!info.exists()) return std::nullopt;
  return Stamp{info.lastModified().toMSecsSinceEpoch(), info.size()};
}

void WatchAction::ShowState(bool on) {
  action_->setText(on ? checked_text_ : QStringLiteral("&Watch"));
  if (note_ == nullptr) return;
  if (on) {
    note_->setText(QStringLiteral("Watching %1 and %2 for changes")
                       .arg(QString::fromStdString(process_path_.filename().string()),
                            QString::fromStdString(gds_path_.filename().string())));
    note_->show();
  } else {
    note_->clear();
    note_->hide();
  }
}

void WatchAction::SetWatching(bool on) {
  timer_.stop();
  if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  if (!on) {
    ShowState(false);
    return;
  }
  // From now on every step is kept, so that the next change need not run them all.
  controller_.KeepHistory();
  process_path_ = controller_.process_path();
  gds_path_ = controller_.gds_path();
  process_stamp_ = StampOf(process_path_);
  gds_stamp_ = StampOf(gds_path_);
  ShowState(true);
  Rewatch();
}

void WatchAction::Rewatch() {
  for (const auto& path : {process_path_, gds_path_}) {
    if (!watcher_.directories().contains(FolderOf(path))) watcher_.addPath(FolderOf(path));
    if (StampOf(path) && !watcher_.files().contains(ToQString(path))) {
      watcher_.addPath(ToQString(path));
    }
  }
}

void WatchAction::OnQuiet() {
  if (!action_->isChecked()) return;
  Rewatch();
  const auto process = StampOf(process_path_);
  const auto gds = StampOf(gds_path_);
  // A deleted file is waited for; a run going on is let finish first.
  if (!process || !gds) return;
  if (controller_.running()) {
    timer_.start();
    return;
  }
  const bool gds_changed = gds != gds_stamp_;
  if (process == process_stamp_ && !gds_changed) return;
  process_stamp_ = process;
  gds_stamp_ = gds;
  if (gds_changed) {
    const auto* before = controller_.database();
    controller_.ReloadGds();
    // A layout that fails to load keeps the last good run; the panel says why.
    if (controller_.database() == before) return;
  }
  controller_.Rerun();
}

}  // namespace vorlen
