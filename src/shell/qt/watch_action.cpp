#include "shell/qt/watch_action.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QMetaObject>
#include <QStatusBar>
#include <QString>

#include "base/change_watch.h"
#include "shell/run_controller.h"

namespace vorlen {

namespace {

QString ToQString(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

WatchAction::WatchAction(QMenuBar* bar, RunController& controller, QObject* parent,
                         QStatusBar* status)
    : QObject(parent),
      controller_(controller),
      action_(bar->addAction(QStringLiteral("&Watch"))),
      quiet_(ChangeWatch::kQuiet) {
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
  connect(action_, &QAction::toggled, this, [this](bool on) { SetWatching(on); });
}

WatchAction::~WatchAction() { StopWatching(); }

void WatchAction::set_quiet_milliseconds(int ms) {
  quiet_ = std::chrono::milliseconds(ms);
  if (watch_) watch_->set_quiet(quiet_);
}

void WatchAction::UpdateEnabled() {
  action_->setEnabled(!controller_.running() && controller_.stack() != nullptr);
  if (waiting_for_run_ && !controller_.running()) {
    waiting_for_run_ = false;
    // After the menus of the run's end are set, not inside their update.
    QMetaObject::invokeMethod(this, [this] { OnQuiet(); }, Qt::QueuedConnection);
  }
}

void WatchAction::StopWatching() {
  if (watch_) watch_->Close();
  if (thread_.joinable()) thread_.join();
  watch_.reset();
  waiting_for_run_ = false;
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
  StopWatching();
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
  watch_ = std::make_unique<ChangeWatch>(std::vector{process_path_, gds_path_}, quiet_);
  if (!watch_->ok()) {
    if (note_ != nullptr) note_->setText(QString::fromStdString("Cannot watch: " + watch_->error()));
    watch_.reset();
    return;
  }
  // The watch's thread only hands each change over; the window's thread acts on it.
  thread_ = std::thread([this, watch = watch_.get()] {
    std::vector<bool> changed;
    while (watch->Wait(changed) == ChangeWatch::Event::kChanged) {
      QMetaObject::invokeMethod(this, [this] { OnQuiet(); }, Qt::QueuedConnection);
    }
  });
}

void WatchAction::OnQuiet() {
  if (!action_->isChecked()) return;
  const auto process = StampOf(process_path_);
  const auto gds = StampOf(gds_path_);
  // A deleted file is waited for (its return is a change of its own); a run going on is let
  // finish first.
  if (!process || !gds) return;
  if (controller_.running()) {
    waiting_for_run_ = true;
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
