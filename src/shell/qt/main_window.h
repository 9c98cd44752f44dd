#pragma once
// The application's one window: the render area in the upper 60 %, the read-only
// message panel below it, a status bar naming the layout and the process file, and the
// five top-level menu commands. It decides nothing itself: the commands, their log lines
// and the menu rules are RunController's; this class shows them and hands the worker's
// step-done to the window's thread.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include "base/message_log.h"
#include "run/stop_token.h"
#include "shell/frame_worker.h"
#include "shell/qt/object_thread.h"
#include "shell/qt/sweep_dialog.h"
#include "shell/run_controller.h"
#include "shell/worker_threads.h"

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QPlainTextEdit;

namespace vorlen {

class ExportAction;
class LiveView;
class MeasurementsDock;
class ProbeView;
class PanelLogSink;
class RenderArea;
class SectionHook;
class StepList;

// What the window asks of the desktop: file dialogs, message boxes and the end of the
// event loop. Tests replace it so that nothing modal opens.
class WindowServices {
 public:
  virtual ~WindowServices() = default;
  // A file-open dialog for an existing file; nullopt on cancel.
  virtual std::optional<std::filesystem::path> OpenFile(QWidget* parent, const QString& title,
                                                        const QString& filter,
                                                        const QString& default_suffix,
                                                        const QString& folder) = 0;
  // A file-save dialog; nullopt on cancel.
  virtual std::optional<std::filesystem::path> SaveFile(QWidget* parent, const QString& title,
                                                        const QString& filter,
                                                        const QString& default_suffix,
                                                        const QString& folder) {
    (void)parent, (void)title, (void)filter, (void)default_suffix, (void)folder;
    return std::nullopt;
  }
  // A modal message box with an OK button.
  virtual void ShowMessageBox(QWidget* parent, const QString& caption, const QString& text) = 0;
  virtual void Quit() = 0;
};

// QFileDialog, QMessageBox and QCoreApplication::quit.
std::unique_ptr<WindowServices> MakeQtWindowServices();

// Makes the program's side of the run once the panel exists (its messages go there). On
// failure returns nullptr and sets *error to the message-box text.
using RunSystemFactory =
    std::function<std::unique_ptr<RunSystem>(MessageLog& log, std::string* error)>;

// The items of the menu bar, in the bar's order.
enum class MenuItem { kSaveImages = 0, kRunProcess, kStop, kLoadGdsii, kAbout };

class MainWindow : public QMainWindow, public RunHost {
  Q_OBJECT
 public:
  explicit MainWindow(std::unique_ptr<WindowServices> services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The creation steps that can fail (graphics, colour table): on failure shows the
  // message box captioned "Vorlen" and returns false, and the window must not be shown.
  // On success sets the menus and writes the start-up hint.
  bool Initialize(const RunSystemFactory& factory);
  // The live view draws with what this factory makes on its own thread; without one (set
  // before Initialize) the render area shows the stored pictures only.
  void SetFrameDrawerFactory(FrameDrawerFactory factory) { drawer_factory_ = std::move(factory); }
  // Loads the layout and, with a process file, runs it, as the two menu commands do with
  // these files chosen in their dialogs.
  void OpenOnStart(const std::filesystem::path& layout,
                   const std::optional<std::filesystem::path>& process);

  // Shows the measurements of this file in the "Measurements" dock from now on, as
  // File > Load measurements… does with the file chosen in its dialog.
  void LoadMeasurements(const std::filesystem::path& file);

  RunController& controller() { return *controller_; }
  QPlainTextEdit* panel() const { return panel_; }
  RenderArea* render_area() const { return render_area_; }
  QAction* action(MenuItem item) const { return actions_[static_cast<int>(item)]; }
  class WatchAction* watch_action() const { return watch_; }
  QLabel* status_part(int index) const { return status_parts_[index]; }
  MessageLog& log() { return log_; }
  // The "Cross-section" menu item and its panel; null before Initialize.
  SectionHook* section_hook() const { return section_; }
  LiveView* live_view() const { return live_view_; }
  StepList* step_list() const { return step_list_; }
  QMenu* view_menu() const { return view_menu_; }
  // File > Load measurements… and the dock it fills.
  QAction* load_measurements_action() const { return load_measurements_; }
  MeasurementsDock* measurements_dock() const { return measurements_; }
  // The "Probe" dock: the layers at the point of the live view last clicked.
  QDockWidget* probe_dock() const { return probe_dock_; }
  ProbeView* probe_view() const { return probe_; }
  // A click on the render area at `at` (device pixels): lists the layers at the point of
  // the structure shown there, as the live view frames it.
  void ProbeRenderArea(QPointF at);
  // The View menu's entries: reset, height markers, legend, save view.
  QAction* reset_view_action() const { return reset_view_; }
  QAction* heights_action() const { return heights_; }
  QAction* legend_action() const { return legend_; }
  QAction* save_view_action() const { return save_view_; }
  // One checkable entry per layer of the browsed step, in slot order.
  const QList<QAction*>& layer_actions() const { return layer_actions_; }
  // File > Sweep…: the dialog, then StartSweep with what it was given.
  QAction* sweep_action() const { return sweep_; }
  // Runs a sweep of the last run's layout and process file (and the loaded measurements)
  // on a thread of its own into a new folder beside the process file; the results window
  // opens when it ends. False when there is no run to sweep or a sweep is going on.
  bool StartSweep(const std::vector<std::string>& vary);
  bool sweeping() const { return sweep_thread_.joinable() && !sweep_done_; }
  // The results window of the last sweep, or null.
  SweepResults* sweep_results() const { return sweep_results_.data(); }
  // Runs a variant's process file of a sweep as Run Process does with a chosen file.
  void OpenVariant(const std::filesystem::path& process);

  // Writes the live view at its current size as a PNG; false when it cannot be drawn or
  // written.
  bool SaveView(const std::filesystem::path& path);

  // The About box's caption and text.
  static QString AboutCaption();
  static QString AboutText();

  // RunHost
  std::optional<std::filesystem::path> ChooseProcessFile() override;
  std::optional<std::filesystem::path> ChooseGdsFile() override;
  bool StartWorker(std::function<void()> body) override;
  void SendStepDone(std::function<void()> done) override;
  void SetMenus(const MenuState& menus) override;
  void ShowGdsPath(const std::filesystem::path& path) override;
  void ShowProcessPath(const std::filesystem::path& path) override;
  void ShowPicture(const StepImage* image) override;
  void ShowMessage(const std::string& text) override;
  void Quit() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayOut();
  void ScrollPanel(QWheelEvent* event);
  void ShowAbout();
  void BuildViewMenu();
  void RefreshBrowsed();
  void RefreshLayerActions();
  void RefreshMeasurements();
  std::shared_ptr<const StructureSnapshot> BrowsedSnapshot() const;
  // Why the browsed step has no structure (its picture stays): empty when it has one.
  std::string BrowsedNotKept() const;
  std::optional<std::filesystem::path> Choose(const QString& title, const QString& filter,
                                              const QString& suffix, QString& folder);

  std::unique_ptr<WindowServices> services_;
  QWidget* client_ = nullptr;
  RenderArea* render_area_ = nullptr;
  ExportAction* export_action_ = nullptr;
  class WatchAction* watch_ = nullptr;  // "Watch": re-runs on each save of the files
  QPlainTextEdit* panel_ = nullptr;
  QLabel* status_parts_[4] = {};
  QAction* actions_[5] = {};
  std::shared_ptr<PanelLogSink> sink_;
  // Two logs on the one panel: the worker's lines wait for this thread, so the worker
  // must never hold the lock that this thread's lines take (see RunController).
  MessageLog log_;
  MessageLog worker_log_;
  // Declared before the controller, which releases its stack through it.
  std::unique_ptr<RunSystem> system_;
  std::unique_ptr<RunController> controller_;
  // The folders of the last chosen files, so each dialog opens where the user was.
  QString gds_folder_;
  QString process_folder_;
  int wheel_remainder_ = 0;
  // The step workers and their hand-offs to this window's thread: each is joined once its
  // body has returned, and all of them before the window goes.
  ObjectThread window_thread_{this};
  WorkerThreads workers_{window_thread_};
  SectionHook* section_ = nullptr;  // a child of the window
  // Paths the next dialogs answer with (vorlen gui LAYOUT PROCESS).
  std::optional<std::filesystem::path> preset_gds_;
  std::optional<std::filesystem::path> preset_process_;
  FrameDrawerFactory drawer_factory_;
  LiveView* live_view_ = nullptr;
  StepList* step_list_ = nullptr;
  QMenu* view_menu_ = nullptr;
  QAction* reset_view_ = nullptr;
  QAction* heights_ = nullptr;
  QAction* legend_ = nullptr;
  QAction* save_view_ = nullptr;
  QAction* layers_separator_ = nullptr;
  QList<QAction*> layer_actions_;
  MeasurementsDock* measurements_ = nullptr;
  QAction* load_measurements_ = nullptr;
  // The files the status bar names: what a sweep runs on.
  std::optional<std::filesystem::path> gds_path_;
  std::optional<std::filesystem::path> process_path_;
  QAction* sweep_ = nullptr;
  std::thread sweep_thread_;
  std::atomic<bool> sweep_done_{false};
  StopSource sweep_stop_;
  QPointer<SweepResults> sweep_results_;  // a child of the window, null once closed
  void FinishSweep(const std::filesystem::path& out, const std::string& process_name, int code);
  QDockWidget* probe_dock_ = nullptr;
  ProbeView* probe_ = nullptr;
  std::int32_t said_not_kept_ = -1;  // the picture browsed last whose step is not kept
};

}  // namespace vorlen
