#include "shell/run_controller.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/debug_trace.h"
#include "base/errors.h"
#include "base/message_log.h"
#include "base/steady_clock.h"
#include "gds/gds_result.h"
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

MenuState DisableMenus() { return MenuState{}; }

std::int32_t BrowseLeft(std::int32_t current, std::int32_t count) {
  return current < 1 ? count - 1 : current - 1;
}

std::int32_t BrowseRight(std::int32_t current, std::int32_t count) {
  return current < count - 1 ? current + 1 : 0;
}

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
    if (code > 0) {
      log.AddLine(fmt::format("Loading GDS database failed with error {}", code));
      log.AddLine(fmt::format("Error {} means: {}", code, GdsResultMeaning(code)));
    }
    return false;
  }
  log.AddLine("");
  log.AddLine(fmt::format("GDS database finished loading in {:.3f} s", SecondsSince(start)));
  return true;
}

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
  if (system_.MakesPictures()) observers_.push_back(&pictures_);
}

void RunController::AddObserver(StepObserver* observer) { observers_.push_back(observer); }

void RunController::KeepHistory() {
  if (keep_history_) return;
  keep_history_ = true;
  observers_.push_back(&history_);
}

RunController::~RunController() {
  if (stack_) system_.ReleaseStack(*stack_);
}

MenuState RunController::Menus() const {
  return vorlen::UpdateMenus(!pictures_.images().empty(), database_ != nullptr, running_,
                             stop_requested_);
}

void RunController::UpdateMenus() { host_.SetMenus(Menus()); }

void RunController::ShowCurrent() { host_.ShowPicture(CurrentPicture()); }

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
  stop_requested_ = false;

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
  StartSteps(std::move(stack), *path, 0);
}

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

void RunController::StartSteps(std::unique_ptr<LayerStack> stack,
                               const std::filesystem::path& path, std::int32_t first_step) {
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
  if (step_seconds_.size() > static_cast<std::size_t>(first_step)) {
    step_seconds_.resize(static_cast<std::size_t>(first_step));
  }
  first_step_ = first_step;
  ShowCurrent();

  log_.AddLine("");
  log_.AddLine("EXECUTING PROCESS STEPS");
  running_ = true;
  step_failed_ = false;
  outcome_ = RunOutcome::kCompleted;
  UpdateMenus();
  RunNext(true);
}

void RunController::Rerun() {
  if (running_ || !database_ || process_path_.empty() || !stack_) return;
  DebugTrace("Handling run");
  host_.SetMenus(DisableMenus());
  log_.Clear();
  log_.AddLine("--- Handling \"Run\" command ---");
  stop_requested_ = false;
  std::unique_ptr<LayerStack> stack = SetUp(process_path_);
  if (!stack) {
    UpdateMenus();
    return;
  }

  RerunStart start;
  if (keep_history_) start = PrepareRerun(history_, *stack, log_);
  if (!start.ok) {
    outcome_ = RunOutcome::kSetupFailed;
    UpdateMenus();
    return;
  }
  if (start.nothing_changed) {
    // Steps that the file no longer has are dropped with their pictures.
    history_.StartRun(stack->process, stack->mask_polygons, start.first);
    pictures_.Keep(start.first);
    ReplaceStack(std::move(stack));
    ShowCurrent();
    outcome_ = RunOutcome::kNothingChanged;
    UpdateMenus();
    return;
  }
  StartSteps(std::move(stack), process_path_, static_cast<std::int32_t>(start.first));
}

void RunController::RunNext(bool first) {
  DebugTrace("RunNext (Thread {})", CurrentThreadId());
  if (first) {
    step_index_ = first_step_;
    run_start_ = std::chrono::steady_clock::now();
  }
  if (!stack_) return;  // only the Run command starts a run, with its new stack
  const auto step_count = static_cast<std::int32_t>(stack_->process.steps.size());
  if (!step_failed_ && step_index_ < step_count && !stop_requested_) {
    const ProcessStep& step = stack_->process.steps[static_cast<std::size_t>(step_index_)];
    bool started = false;
    try {
      started = host_.StartWorker([this, &step] { RunStepThread(step); });
    } catch (...) {
      started = false;
    }
    if (!started) {
      FailRun(step, "could not start a worker thread");
      return;
    }
    ++step_index_;
    return;
  }
  EndRun();
}

void RunController::EndRun() {
  if (close_requested_) host_.Quit();
  // A failed run reports its ERROR line instead of claiming completion.
  if (!step_failed_) {
    log_.AddLine(fmt::format("All process steps completed in {:.3f} sec",
                             SecondsSince(run_start_)));
  }
  log_.AddLine("");
  log_.AddLine("Use left and right arrows to browse through the process steps");
  running_ = false;
  for (StepObserver* observer : observers_) {
    try {
      observer->RunEnded(!step_failed_);
    } catch (...) {
      // The run has ended and said so; an observer's own trouble is its last line.
      log_.AddLine(fmt::format("ERROR: {}", FailureReason(std::current_exception())));
    }
  }
  UpdateMenus();
}

void RunController::FailRun(const ProcessStep& step, const std::string& reason) {
  log_.AddLine(fmt::format("ERROR: step {} failed: {}", step.title, reason));
  step_failed_ = true;
  outcome_ = RunOutcome::kStepFailed;
  EndRun();
}

void RunController::RunStepThread(const ProcessStep& step) {
  DebugTrace("RunStepThread (Thread {})", CurrentThreadId());
  std::string failure;
  try {
    const auto start = std::chrono::steady_clock::now();
    system_.ExecuteStep(*stack_, step, worker_log_);
    last_step_seconds_ = SecondsSince(start);
    worker_log_.AddLine(fmt::format("Completed in {:.3f} s", last_step_seconds_));
  } catch (...) {
    failure = FailureReason(std::current_exception());
  }
  // Nothing of this object is touched once the main thread has handled the step: the
  // next worker may already run, or the window may be closing.
  host_.SendStepDone([this, &step, &failure] { RunStepDone(step, failure); });
}

void RunController::RunStepDone(const ProcessStep& step, const std::string& failure) {
  DebugTrace("RunStepDone (Thread {})", CurrentThreadId());
  if (!failure.empty()) {
    FailRun(step, failure);
    return;
  }
  try {
    // step_index_ already names the next step: it is this step's number counted from 1.
    const StructureSnapshot snapshot =
        StepSnapshot(*stack_, step_index_, step.title, !observers_.empty());
    step_seconds_.push_back(last_step_seconds_);
    for (StepObserver* observer : observers_) observer->StepDone(snapshot, step);
  } catch (const ObserverFailure&) {
    step_failed_ = true;
    outcome_ = RunOutcome::kStepFailed;
    EndRun();
    return;
  } catch (...) {
    FailRun(step, FailureReason(std::current_exception()));
    return;
  }
  ShowCurrent();
  RunNext(false);
}

void RunController::HandleStop() {
  LogStopRequest(log_);
  stop_requested_ = true;
  UpdateMenus();
}

void RunController::HandleClose() {
  stop_requested_ = true;
  if (running_) {
    log_.AddLine("");
    log_.AddLine("Closing application: wait for current process thread to complete");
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

void RunController::ReloadGds() {
  if (running_ || gds_path_.empty()) return;
  log_.Clear();
  log_.AddLine("--- Handling \"Load GDS\" command ---");
  host_.SetMenus(DisableMenus());
  LoadGds(gds_path_);
}

void RunController::LoadGds(const std::filesystem::path& chosen) {
  const std::filesystem::path path = chosen;  // chosen may be gds_path_ itself
  auto database = std::make_unique<GdsDatabase>();
  const bool loaded = LoadGdsReported(
      path,
      [this](const std::filesystem::path& p, GdsDatabase& d, MessageLog& l) {
        return system_.ReadGds(p, d, l);
      },
      *database, log_);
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
  const SaveImagesResult result = SaveImages(pictures_.images(), OutputFolderName(process_path_),
                                             /*folder_must_be_new=*/true, ImageFormat::kBmp, log_);
  if (!result.folder_ready) host_.ShowMessage(result.message_box);
  UpdateMenus();
}

void RunController::BrowseLeft() {
  if (pictures_.images().empty()) return;
  pictures_.BrowseLeft();
  ShowCurrent();
}

void RunController::BrowseTo(std::int32_t index) {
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
