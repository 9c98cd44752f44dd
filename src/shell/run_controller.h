#pragma once
// The Run, Stop, Close, Load GDSII and Save images commands of the window: its adapter on
// top of the run library (run/run_process.h) that knows no window toolkit. The window
// hands it a RunHost (dialogs, the thread hand-off, menus, captions) and a RunSystem
// (structure setup, one step, the picture); tests hand it fakes.
//
// Threads: every public operation runs on the main thread. A run's steps go on one worker
// (RunSteps); after each step the worker hands the observers' calls (the picture first) to
// the main thread through RunHost::SendStepDone and waits for them, and its last act is
// the hand-off that ends the run. The worker touches the stack only between hand-offs.

#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/layer_stack.h"
#include "gds/gds_database.h"
#include "render/step_image.h"
#include "process/color_table.h"
#include "run/run_history.h"
#include "run/run_process.h"
#include "run/step_observer.h"
#include "run/stop_token.h"
#include "shell/step_pictures.h"

namespace vorlen {

class MessageLog;

// Enabled (true) or greyed (false) per top-level menu item, in the order of the bar.
struct MenuState {
  bool save_images = false;
  bool run_process = false;
  bool stop = false;
  bool load_gdsii = false;
  bool about = true;
  bool operator==(const MenuState&) const = default;
};

// The enabling rules of the menu bar.
MenuState UpdateMenus(bool has_pictures, bool has_database, bool running, bool stop_requested);
// Everything greyed but About: the state while a command is busy.
MenuState DisableMenus();

// Browsing with the arrow keys, wrapping at both ends. count is the number of pictures
// (at least 1); current is a valid index.
std::int32_t BrowseLeft(std::int32_t current, std::int32_t count);
std::int32_t BrowseRight(std::int32_t current, std::int32_t count);

// The Load GDSII sequence from "Loading GDS database {}" on, for the window and the
// command line alike: reads path into database with read and writes the lines of
// success or failure. True when the database was read.
using GdsReadFunction =
    std::function<int(const std::filesystem::path& path, GdsDatabase& database, MessageLog& log)>;
bool LoadGdsReported(const std::filesystem::path& path, const GdsReadFunction& read,
                     GdsDatabase& database, MessageLog& log);

// The window side of the run. All calls on the main thread unless noted.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // File-open dialogs; nullopt when the user cancels or the dialog fails.
  virtual std::optional<std::filesystem::path> ChooseProcessFile() = 0;
  virtual std::optional<std::filesystem::path> ChooseGdsFile() = 0;
  // Runs body on a new thread, which the host joins once the body has returned (the
  // body's last act is SendStepDone). False when no thread could be started (body is
  // then not run).
  virtual bool StartWorker(std::function<void()> body) = 0;
  // Worker thread: runs done on the main thread and returns once it has returned there.
  // A host that is closing may return without running it (the run then stops).
  virtual void SendStepDone(std::function<void()> done) = 0;
  // The same for the worker's last hand-off, which ends the run.
  virtual void SendRunEnded(std::function<void()> done) { SendStepDone(std::move(done)); }
  virtual void SetMenus(const MenuState& menus) = 0;
  virtual void ShowGdsPath(const std::filesystem::path& path) = 0;
  virtual void ShowProcessPath(const std::filesystem::path& path) = 0;
  // The picture to show: caption := its name, and repaint now. nullptr: no picture.
  virtual void ShowPicture(const StepImage* image) = 0;
  // A message box captioned "Vorlen" with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // Ends the application's event loop (exit code 0).
  virtual void Quit() = 0;
};

// What the run asks of the rest of the program: the window passes the real engine and
// renderer, tests pass fakes.
class RunSystem {
 public:
  virtual ~RunSystem() = default;
  // Reads the layout into database; 0 or the reader's result code. Writes its own lines.
  virtual int ReadGds(const std::filesystem::path& path, GdsDatabase& database,
                      MessageLog& log) = 0;
  // Structure setup; writes its lines and throws SetupError on a fault.
  virtual std::unique_ptr<LayerStack> BuildStack(const std::filesystem::path& process_path,
                                                 const GdsDatabase& database,
                                                 MessageLog& log) = 0;
  // Worker thread: one step on the stack.
  virtual void ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log) = 0;
  // Main thread: the picture of the structure a step left (framed by the run's process
  // values), named "{:03d} {}" from step_counter and the step's title.
  virtual StepImage Capture(const ProcessFile& process, const StructureSnapshot& snapshot,
                            const ProcessStep& step, std::int32_t step_counter) = 0;
  // Main thread: the stack is about to be destroyed (its GL objects go first).
  virtual void ReleaseStack(LayerStack& stack) = 0;
  // False for a system without pictures: Capture is then never called.
  virtual bool MakesPictures() const { return true; }
  // The colour table BuildStack reads process files with, for the window's other readings
  // (a sweep); empty for a system that reads none itself.
  virtual ColorTable Colors() const { return {}; }
};

class RunController {
 public:
  // log is the main thread's log; worker_log, when given, is the one the worker writes
  // to. A window whose log lines from the worker wait for the main thread must pass a
  // second MessageLog on the same sink: otherwise a main-thread line (Stop) could wait
  // for the log's lock while the worker holds it waiting for the main thread.
  RunController(RunHost& host, RunSystem& system, MessageLog& log,
                MessageLog* worker_log = nullptr);
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  // Adds an observer of every completed step (not owned; it must outlive the runs). The
  // pictures are the first observer when the system makes them.
  void AddObserver(StepObserver* observer);
  // A check of the new structure between the setup and the first step (a command that
  // needs more of its inputs than the setup reads): false ends the Run command as a
  // setup fault, with the lines the check has written. The window sets none.
  using SetupCheck = std::function<bool(const LayerStack& stack, MessageLog& log)>;
  void SetSetupCheck(SetupCheck check) { setup_check_ = std::move(check); }
  // Keeps the structure of every step of each run from now on (history()), which lets
  // Rerun start at the first changed step; within the history's budget (by default a
  // quarter of the machine's memory, run/history_budget.h) only every K-th step's.
  void KeepHistory();
  // The bytes the history's steps before the newest may hold (RunHistory::SetBudget; 0: no
  // bound). Set before the first run.
  void SetHistoryBudget(std::uint64_t bytes) { history_.SetBudget(bytes); }
  // Picture index's structure from the history; null when there is none (no history, or
  // its budget let go of the step). NotKeptLine says why for a step the budget let go of
  // (empty otherwise).
  std::shared_ptr<const StructureSnapshot> StepStructure(std::int32_t index) const;
  std::string NotKeptLine(std::int32_t index) const;

  // Menu commands and the close request.
  void HandleRun();
  void HandleStop();
  void HandleClose();
  void HandleLoadGds();
  // Load GDSII of the loaded layout's file again, without a dialog (a watch's re-read).
  // On a failure the loaded database stays.
  void ReloadGds();
  // Saves every picture as BMP into a new time-stamped folder beside the process file.
  void HandleSaveImages();
  // Runs the last run's process file again (read anew, no dialog): from the first step
  // that differs from the last run when its history allows, else every step. Logs
  // "Steps 1 to {} unchanged: running from step {}" or "No step changed" (then nothing
  // runs). Nothing without a previous run.
  void Rerun();
  // Arrow keys: move through the pictures (also while a run goes); nothing without any.
  void BrowseLeft();
  void BrowseRight();
  // Shows picture index (from the step list); nothing for an index out of range.
  void BrowseTo(std::int32_t index);

  // Pushes the menu rules of the current state to the host.
  void UpdateMenus();

  bool running() const { return running_; }
  bool stop_requested() const { return stop_requested_; }
  bool close_requested() const { return close_requested_; }
  std::int32_t step_counter() const { return pictures_.counter(); }
  // The pictures of the run, kept compressed (the newest's PNG may still be on its way);
  // CurrentPicture decodes the one shown.
  const std::vector<KeptPicture>& step_images() const { return pictures_.images(); }
  // The same once every PNG is there.
  const std::vector<KeptPicture>& settled_images() const { return pictures_.Settled(); }
  std::int32_t current_image() const { return pictures_.current(); }
  const StepImage* CurrentPicture() const { return pictures_.Current(); }
  // Seconds each completed step of the run took, in picture order.
  const std::vector<double>& step_seconds() const { return step_seconds_; }
  RunOutcome outcome() const { return outcome_; }
  const RunHistory& history() const { return history_; }
  // The step number the last run started at (1 for a full run).
  std::int32_t first_run_step() const { return first_step_ + 1; }
  const GdsDatabase* database() const { return database_.get(); }
  const LayerStack* stack() const { return stack_.get(); }
  const std::filesystem::path& gds_path() const { return gds_path_; }
  const std::filesystem::path& process_path() const { return process_path_; }
  MenuState Menus() const;

 private:
  class WorkerObserver;

  // The setup of a Run command with its faults logged; null on a fault.
  std::unique_ptr<LayerStack> SetUp(const std::filesystem::path& path);
  // Starts the steps of stack from step index first_step (the steps before it restored).
  void StartSteps(std::unique_ptr<LayerStack> stack, const std::filesystem::path& path,
                  std::int32_t first_step);
  // The worker's body: the steps, then the hand-off that ends the run.
  void RunWorker();
  // Main thread: a step completed (its observers, the picture shown).
  void StepDoneOnMain(const StructureSnapshot& snapshot, const ProcessStep& step);
  // Main thread: the run ended as outcome says (the worker has written its last lines).
  void EndRun(RunOutcome outcome);
  void LoadGds(const std::filesystem::path& path);
  void ShowCurrent();
  void ReplaceStack(std::unique_ptr<LayerStack> stack);

  RunHost& host_;
  RunSystem& system_;
  MessageLog& log_;
  MessageLog& worker_log_;

  std::unique_ptr<GdsDatabase> database_;
  std::unique_ptr<LayerStack> stack_;
  StepPictures pictures_;
  std::vector<StepObserver*> observers_;
  std::unique_ptr<WorkerObserver> worker_observer_;  // what RunSteps calls on the worker
  std::vector<double> step_seconds_;
  double last_step_seconds_ = 0.0;  // written by the worker before it hands the step over
  SetupCheck setup_check_;
  RunHistory history_;
  bool keep_history_ = false;
  std::int32_t first_step_ = 0;
  RunOutcome outcome_ = RunOutcome::kNone;
  std::filesystem::path gds_path_;
  std::filesystem::path process_path_;
  bool running_ = false;
  bool stop_requested_ = false;
  bool close_requested_ = false;
  StopSource stop_;  // what the worker looks at between steps
};

}  // namespace vorlen
