/*
 * Drives a run from the window's commands: it holds the layout database, the current stack, the
 * pictures and the history, and talks to the toolkit only through RunHost. Run and Rerun set up a
 * new stack, and StartSteps swaps it in and starts RunWorker on a worker thread. After each step
 * WorkerObserver hands the snapshot to the main thread, where StepDoneOnMain tells the observers;
 * EndRun closes the run there too. While running_ is true the stack belongs to the worker, so the
 * commands that would replace the stack or the database return at once.
 */
#include "shell/run_controller.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/debug_trace.h"
#include "base/errors.h"
#include "base/file_start.h"
#include "base/message_log.h"
#include "base/steady_clock.h"
#include "gds/gds_result.h"
#include "run/history_budget.h"
#include "shell/rerun_plan.h"
#include "shell/image_export.h"

namespace vorlen {

MenuState UpdateMenus(bool has_pictures, bool has_database, bool running, bool stop_requested) {
  MenuState menus;
  menus.save_images = has_pictures && !running;
  menus.run_process = has_database && !running;
  menus.stop = running && !stop_requested;
  menus.load_gdsii = !running;
  menus.about = true;
  return menus;
}

// Shown while a command is at work; the command's return paths put the real state back through
// UpdateMenus.
MenuState DisableMenus() { return MenuState{}; }

// Wraps around: with 3 pictures, 0 goes to 2 and 2 goes to 1. A count of 0 would give -1.
std::int32_t BrowseLeft(std::int32_t current, std::int32_t count) {
  return current < 1 ? count - 1 : current - 1;
}

std::int32_t BrowseRight(std::int32_t current, std::int32_t count) {
  return current < count - 1 ? current + 1 : 0;
}

// True only for code 0. After a failure the database may be partly filled, so the caller passes a
// fresh one and throws it away.
bool LoadGdsReported(const std::filesystem::path& path, const GdsReadFunction& read,
                     GdsDatabase& database, MessageLog& log) {
  log.AddLine(fmt::format("Loading GDS database {} and calculating cell sizes", path.string()));
  const auto start = std::chrono::steady_clock::now();
  int code = 0;
  try {
    code = read(path, database, log);
  } catch (...) {
    // The reader reports by code; an exception here is memory running out.
    log.AddLine(fmt::format("ERROR: {}", FailureReason(std::current_exception())));
    return false;
  }
  if (code != 0) {
    // A negative code gets no line here; only positive ones have a meaning to look up.
    if (code > 0) {
      log.AddLine(fmt::format("Loading GDS database failed with error {}", code));
      log.AddLine(fmt::format("Error {} means: {}", code, GdsResultMeaning(code)));
      // Which of the usual reasons it is, when the file cannot be opened.
      std::error_code ec;
      // The overloads with ec report trouble as false instead of throwing out of the error report.
      if (code == kGdsCannotOpen && !std::filesystem::exists(path, ec)) {
        log.AddLine(fmt::format("There is no file {}", path.string()));
      } else if (code == kGdsCannotOpen && std::filesystem::is_directory(path, ec)) {
        log.AddLine(fmt::format("{} is a folder, not a file", path.string()));
      }
      // A process file given for the layout reads as a damaged stream: say what it is.
      if (code != kGdsCannotOpen && StartsAsText(FileStart(path, 512))) {
        log.AddLine(fmt::format("{} holds text, not a GDSII stream: is it a process file?",
                                path.string()));
      }
    }
    return false;
  }
  log.AddLine("");
  log.AddLine(fmt::format("GDS database finished loading in {:.3f} s", SecondsSince(start)));
  return true;
}

// What RunSteps calls on the worker: each step's observers are handed to the main thread,
// and what they throw comes back, so that the run ends as it would on their thread.
class RunController::WorkerObserver final : public StepObserver {
 public:
  explicit WorkerObserver(RunController& controller) : controller_(controller) {}

  // Called on the worker. The lambda refers to locals of this call, so SendStepDone must not
  // return before the lambda has either run or been dropped for good.
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override {
    std::exception_ptr error;
    bool handled = false;
    controller_.host_.SendStepDone([&] {
      handled = true;
      try {
        controller_.StepDoneOnMain(snapshot, step);
      } catch (...) {
        error = std::current_exception();
      }
    });
    // A host that is closing has not run it: nothing more is run either.
    if (!handled) controller_.stop_.RequestStop();
    // Thrown again on the worker, into RunSteps, which called this observer.
    if (error) std::rethrow_exception(error);
  }
  // The controller's observers hear of the end on the main thread (EndRun).
  void RunEnded(bool) override {}
  bool ReadsLayers() const override {
    return std::any_of(controller_.observers_.begin(), controller_.observers_.end(),
                       [](const StepObserver* o) { return o->ReadsLayers(); });
  }

 private:
  RunController& controller_;
};

// The capture function looks up stack_ when a step is captured, not now, so ReplaceStack must have
// put in the run's stack before the first step ends.
RunController::RunController(RunHost& host, RunSystem& system, MessageLog& log,
                             MessageLog* worker_log)
    : host_(host),
      system_(system),
      log_(log),
      worker_log_(worker_log ? *worker_log : log),
      pictures_([this](const StructureSnapshot& snapshot, const ProcessStep& step,
                       std::int32_t number) {
        return system_.Capture(stack_->process, snapshot, step, number);
      }) {
  // Observers are told in the order they were added, so pictures_ has the new picture before the
  // others hear of the step.
  if (system_.MakesPictures()) observers_.push_back(&pictures_);
  worker_observer_ = std::make_unique<WorkerObserver>(*this);
  history_.SetBudget(HistoryBudgetBytes());
}

void RunController::AddObserver(StepObserver* observer) { observers_.push_back(observer); }

// Calling it twice must not register history_ twice, or each step would be recorded double. Turned
// on after a run, the history is still empty: the next Rerun runs every step and fills it, and
// later ones can start at the first change.
void RunController::KeepHistory() {
  if (keep_history_) return;
  keep_history_ = true;
  observers_.push_back(&history_);
}

std::shared_ptr<const StructureSnapshot> RunController::StepStructure(std::int32_t index) const {
  // Picture i shows step i + 1 of the run.
  return history_.Shared(index + 1);
}

std::string RunController::NotKeptLine(std::int32_t index) const {
  return vorlen::NotKeptLine(history_, index + 1);
}

// No worker is waited for here, so the controller must outlive its run; HandleClose sees to that
// by putting off the quit until EndRun.
RunController::~RunController() {
  if (stack_) system_.ReleaseStack(*stack_);
}

MenuState RunController::Menus() const {
  return vorlen::UpdateMenus(!pictures_.images().empty(), database_ != nullptr, running_,
                             stop_requested_);
}

void RunController::UpdateMenus() { host_.SetMenus(Menus()); }

void RunController::ShowCurrent() { host_.ShowPicture(CurrentPicture()); }

// The old stack goes back to system_ before its memory is freed by the assignment.
void RunController::ReplaceStack(std::unique_ptr<LayerStack> stack) {
  if (stack_) system_.ReleaseStack(*stack_);
  stack_ = std::move(stack);
}

void RunController::HandleRun() {
  // The menus grey these commands during a run; a stray call must not swap the stack
  // under a working step.
  if (running_) return;
  DebugTrace("Handling run");
  host_.SetMenus(DisableMenus());
  log_.Clear();
  log_.AddLine("--- Handling \"Run\" command ---");
  // A stop asked for during the last run, or while idle, would otherwise end this run at once.
  stop_requested_ = false;
  stop_.Reset();

  const auto path = host_.ChooseProcessFile();
  if (!path) {
    log_.AddLine("Process file selection failed");
    outcome_ = RunOutcome::kNoFile;
    UpdateMenus();
    return;
  }
  if (!database_) {
    // The menu rules keep Run greyed without a database; a host that calls anyway
    // gets the same answer as an empty layout would give.
    log_.AddLine("ERROR: no GDS database loaded");
    outcome_ = RunOutcome::kNoFile;
    UpdateMenus();
    return;
  }

  std::unique_ptr<LayerStack> stack = SetUp(*path);
  if (!stack) {
    UpdateMenus();
    return;
  }
  // A Run command starts at step 0 even when a history is kept; only Rerun looks for unchanged
  // steps.
  StartSteps(std::move(stack), *path, 0);
}

// Builds the new stack beside stack_ and returns null on a fault, so callers can give up without
// having touched the run on show.
std::unique_ptr<LayerStack> RunController::SetUp(const std::filesystem::path& path) {
  // On a fault the previous run stays.
  std::unique_ptr<LayerStack> stack = BuildStackReported(
      [&] { return system_.BuildStack(path, *database_, log_); }, log_, &outcome_);
  if (stack && setup_check_ && !setup_check_(*stack, log_)) {
    outcome_ = RunOutcome::kSetupFault;
    return nullptr;
  }
  return stack;
}

// Takes over the stack and runs it from first_step, a zero-based index. With first_step 4, the
// pictures and times of the first four steps stay and the fifth step runs next.
void RunController::StartSteps(std::unique_ptr<LayerStack> stack,
                               const std::filesystem::path& path, std::int32_t first_step) {
  // The history copies nothing later from this pointer: it must get the inputs before the stack is
  // moved away below.
  if (keep_history_) {
    history_.StartRun(stack->process, stack->mask_polygons, static_cast<std::size_t>(first_step));
  }
  ReplaceStack(std::move(stack));
  process_path_ = path;
  host_.ShowProcessPath(process_path_);
  if (first_step == 0) {
    pictures_.Clear();
  } else {
    pictures_.Keep(static_cast<std::size_t>(first_step));
  }
  // Only ever shortens: a plain resize could pad the list with zero times for steps that were
  // never timed.
  if (step_seconds_.size() > static_cast<std::size_t>(first_step)) {
    step_seconds_.resize(static_cast<std::size_t>(first_step));
  }
  first_step_ = first_step;
  ShowCurrent();

  // Set before the worker starts, because a short run can send its end early and EndRun must be
  // what clears the flag last.
  running_ = true;
  outcome_ = RunOutcome::kCompleted;
  UpdateMenus();
  bool started = false;
  try {
    started = host_.StartWorker([this] { RunWorker(); });
  } catch (...) {
    started = false;
  }
  // No worker will report this failure, so the lines of a failed step are written here and EndRun
  // is called directly.
  if (!started) {
    const ProcessStep& step = stack_->process.steps[static_cast<std::size_t>(first_step_)];
    log_.AddLine("");
    log_.AddLine("EXECUTING PROCESS STEPS");
    log_.AddLine(fmt::format("ERROR: step {} failed: could not start a worker thread", step.title));
    log_.AddLine("");
    log_.AddLine("Use left and right arrows to browse through the process steps");
    EndRun(RunOutcome::kStepFailed);
  }
}

// Runs on the worker thread and logs to worker_log_, not log_.
void RunController::RunWorker() {
  DebugTrace("Run worker (Thread {})", CurrentThreadId());
  RunProcessOptions options;
  options.execute_step = [this](LayerStack& stack, const ProcessStep& step, MessageLog& log) {
    system_.ExecuteStep(stack, step, log);
  };
  // Handed over without a lock: StepDoneOnMain reads the value while the worker is held in
  // SendStepDone. It must be set before the step is reported.
  options.step_timed = [this](std::int32_t, double seconds) { last_step_seconds_ = seconds; };
  const RunOutcome outcome =
      RunSteps(*stack_, static_cast<std::size_t>(first_step_), options, {worker_observer_.get()},
               stop_.token(), worker_log_)
          .outcome;
  // Nothing of this object is touched once the main thread has ended the run: the window
  // may be closing.
  host_.SendRunEnded([this, outcome] { EndRun(outcome); });
}

// The time is stored first, so step_seconds_ already covers this step when the observers and
// ShowCurrent run. An observer that throws keeps the later ones from hearing of the step, and
// WorkerObserver carries the exception back to the worker.
void RunController::StepDoneOnMain(const StructureSnapshot& snapshot, const ProcessStep& step) {
  DebugTrace("Step done (Thread {})", CurrentThreadId());
  step_seconds_.push_back(last_step_seconds_);
  for (StepObserver* observer : observers_) observer->StepDone(snapshot, step);
  ShowCurrent();
}

// Runs on the main thread, sent by RunWorker or called by StartSteps when no worker could start.
void RunController::EndRun(RunOutcome outcome) {
  outcome_ = outcome;
  // Before the quit: a toolkit that closes its windows on a quit asks the controller again
  // and must find the run ended.
  running_ = false;
  if (close_requested_) host_.Quit();
  // A stopped run counts as completed for the observers; only a failed step does not.
  const bool completed = outcome != RunOutcome::kStepFailed;
  for (StepObserver* observer : observers_) {
    try {
      observer->RunEnded(completed);
    } catch (...) {
      // The run has ended and said so; an observer's own trouble is its last line.
      log_.AddLine(fmt::format("ERROR: {}", FailureReason(std::current_exception())));
    }
  }
  UpdateMenus();
}

// Reads the process file again and runs it against the current database, without asking for a
// file. It needs an earlier run, since process_path_ and stack_ come from there.
void RunController::Rerun() {
  if (running_ || !database_ || process_path_.empty() || !stack_) return;
  DebugTrace("Handling run");
  host_.SetMenus(DisableMenus());
  log_.Clear();
  log_.AddLine("--- Handling \"Run\" command ---");
  stop_requested_ = false;
  stop_.Reset();
  std::unique_ptr<LayerStack> stack = SetUp(process_path_);
  if (!stack) {
    UpdateMenus();
    return;
  }

  // The default start means all steps from 0, which is what a controller without a history uses.
  RerunStart start;
  if (keep_history_) start = PrepareRerun(history_, *stack, log_);
  // The new stack is dropped, and the previous one stays on show with its pictures.
  if (!start.ok) {
    outcome_ = RunOutcome::kSetupFailed;
    UpdateMenus();
    return;
  }
  if (start.nothing_changed) {
    // Steps that the file no longer has are dropped with their pictures.
    history_.StartRun(stack->process, stack->mask_polygons, start.first);
    // If a file of 9 steps is cut to its first 6, first is 6 and the pictures of steps 7 to 9 go.
    // No worker starts.
    pictures_.Keep(start.first);
    ReplaceStack(std::move(stack));
    ShowCurrent();
    outcome_ = RunOutcome::kNothingChanged;
    UpdateMenus();
    return;
  }
  StartSteps(std::move(stack), process_path_, static_cast<std::int32_t>(start.first));
}

// Only a request: running_ stays true until the worker sees the token and EndRun arrives. Until
// then stop_requested_ keeps the Stop item grey.
void RunController::HandleStop() {
  LogStopRequest(log_);
  stop_requested_ = true;
  stop_.RequestStop();
  UpdateMenus();
}

void RunController::HandleClose() {
  stop_requested_ = true;
  stop_.RequestStop();
  if (running_) {
    log_.AddLine("");
    log_.AddLine("Closing application: wait for current process thread to complete");
    // EndRun reads this and quits then, so the window does not close under a working step.
    close_requested_ = true;
    UpdateMenus();
    return;
  }
  host_.Quit();
}

void RunController::HandleLoadGds() {
  if (running_) return;
  log_.Clear();
  log_.AddLine("--- Handling \"Load GDS\" command ---");
  host_.SetMenus(DisableMenus());

  const auto path = host_.ChooseGdsFile();
  if (!path) {
    log_.AddLine("GDS file selection failed");
    UpdateMenus();
    return;
  }
  LoadGds(*path);
}

// Loads the same path again without asking. Nothing is returned; a caller can tell success by
// database() having changed.
void RunController::ReloadGds() {
  if (running_ || gds_path_.empty()) return;
  log_.Clear();
  log_.AddLine("--- Handling \"Load GDS\" command ---");
  host_.SetMenus(DisableMenus());
  LoadGds(gds_path_);
}

void RunController::LoadGds(const std::filesystem::path& chosen) {
  const std::filesystem::path path = chosen;  // chosen may be gds_path_ itself
  // Built while the old database is still alive, so a successful load always has a different
  // address. WatchAction::OnQuiet compares the two pointers to see whether the load worked.
  auto database = std::make_unique<GdsDatabase>();
  const bool loaded = LoadGdsReported(
      path,
      [this](const std::filesystem::path& p, GdsDatabase& d, MessageLog& l) {
        return system_.ReadGds(p, d, l);
      },
      *database, log_);
  // The old database and path stay, so the last good layout can still be run.
  if (!loaded) {
    UpdateMenus();
    return;
  }
  database_ = std::move(database);
  gds_path_ = path;
  host_.ShowGdsPath(gds_path_);
  UpdateMenus();
}

void RunController::HandleSaveImages() {
  if (running_) return;
  host_.SetMenus(DisableMenus());
  log_.Clear();
  const SaveImagesResult result = SaveImages(pictures_.Settled(), OutputFolderName(process_path_),
                                             /*folder_must_be_new=*/true, ImageFormat::kBmp, log_);
  // The box appears only for trouble with the folder.
  if (!result.folder_ready) host_.ShowMessage(result.message_box);
  UpdateMenus();
}

void RunController::BrowseLeft() {
  if (pictures_.images().empty()) return;
  pictures_.BrowseLeft();
  ShowCurrent();
}

void RunController::BrowseTo(std::int32_t index) {
  // An index outside the pictures is ignored, as is the one already shown, which spares the host a
  // redraw.
  if (index < 0 || index >= static_cast<std::int32_t>(pictures_.images().size())) return;
  if (index == pictures_.current()) return;
  pictures_.BrowseTo(index);
  ShowCurrent();
}

void RunController::BrowseRight() {
  if (pictures_.images().empty()) return;
  pictures_.BrowseRight();
  ShowCurrent();
}

}  // namespace vorlen
