#pragma once
// "Watch" in the window's menu bar: while checked, each write of the last run's process
// file or layout (editors that save by renaming included; writes within a moment count
// as one) runs the file again from its first changed step, as `vorlen run --watch` does.
// Enabled once a run has been made; a change that comes during a run waits for its end.
// The files are watched by the command line's watch (base/change_watch.h) on a thread of
// its own; this side only hands each change to the window's thread.

#include <QObject>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

class QAction;
class QLabel;
class QMenuBar;
class QStatusBar;

namespace vorlen {

class RunController;

class WatchAction : public QObject {
  Q_OBJECT
 public:
  // Adds the checkable item at the end of bar, disabled and unchecked, and to status (when
  // given) a note that is shown while it is checked. A menu bar draws no check mark on a
  // top-level item, so a checked Watch reads "✓ Watch".
  WatchAction(QMenuBar* bar, RunController& controller, QObject* parent,
              QStatusBar* status = nullptr);
  ~WatchAction() override;

  QAction* action() const { return action_; }
  // The status-bar note ("Watching NAME and NAME for changes"); null without a status bar.
  QLabel* note() const { return note_; }
  // The item's text while checked: "✓ &Watch", or "[x] &Watch" where the menu bar's font
  // has no check mark.
  const QString& checked_text() const { return checked_text_; }
  // Enabled when a run has been made and none is going; a change that waited for the run
  // to end is acted on now.
  void UpdateEnabled();
  // Milliseconds without a further write before a change is acted on.
  void set_quiet_milliseconds(int ms);

 private:
  struct Stamp {
    qint64 modified = 0;
    qint64 size = -1;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> StampOf(const std::filesystem::path& path);
  void SetWatching(bool on);
  // Ends the watch's thread (when there is one) and waits for it.
  void StopWatching();
  void OnQuiet();

  void ShowState(bool on);

  RunController& controller_;
  QAction* action_;
  QLabel* note_ = nullptr;
  QString checked_text_;
  std::chrono::milliseconds quiet_;
  std::unique_ptr<class ChangeWatch> watch_;
  std::thread thread_;  // waits on watch_
  bool waiting_for_run_ = false;  // a change came during a run
  std::filesystem::path process_path_;
  std::filesystem::path gds_path_;
  std::optional<Stamp> process_stamp_;
  std::optional<Stamp> gds_stamp_;
};

}  // namespace vorlen
