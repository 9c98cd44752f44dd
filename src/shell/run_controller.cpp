#include "shell/run_controller.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/debug_trace.h"
#include "base/errors.h"
#include "base/message_log.h"
#include "base/steady_clock.h"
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

std::string FailureReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (e.what() != nullptr && e.what()[0] != '\0') return e.what();
    return "unknown error";
  } catch (...) {
    return "unknown error";
  }
}

RunController::RunController(RunHost& host, RunSystem& system, MessageLog& log,
                             MessageLog* worker_log)
    : host_(host), system_(system), log_(log), worker_log_(worker_log ? *worker_log : log) {}

RunController::~RunController() {
  if (stack_) system_.ReleaseStack(*stack_);
}

MenuState RunController::Menus() const {
  return vorlen::UpdateMenus(!step_images_.empty(), database_ != nullptr, running_,
                             stop_requested_);
}

void RunController::UpdateMenus() { host_.SetMenus(Menus()); }

const StepImage* RunController::CurrentPicture() const {
  if (step_images_.empty()) return nullptr;
  return &step_images_[static_cast<std::size_t>(current_image_)];
}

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
    UpdateMenus();
    return;
  }
  if (!database_) {
    // The menu rules keep Run greyed without a database; a host that calls anyway
    // gets the same answer as an empty layout would give.
    log_.AddLine("ERROR: no GDS database loaded");
    UpdateMenus();
    return;
  }

  std::unique_ptr<LayerStack> stack;
  try {
    stack = system_.BuildStack(*path, *database_, log_);
  } catch (const SetupError&) {
    // The setup has written its own lines; the previous run stays.
    UpdateMenus();
    return;
  } catch (...) {
    // Anything else (memory for an absurd grid) has written nothing: say what it was.
    log_.AddLine(fmt::format("ERROR: structure setup failed: {}",
                             FailureReason(std::current_exception())));
    UpdateMenus();
    return;
  }
  if (!stack) {
    UpdateMenus();
    return;
  }

  ReplaceStack(std::move(stack));
  process_path_ = *path;
  host_.ShowProcessPath(process_path_);
  step_images_.clear();
  current_image_ = 0;
  ShowCurrent();

  log_.AddLine("");
  log_.AddLine("EXECUTING PROCESS STEPS");
  running_ = true;
  step_failed_ = false;
  UpdateMenus();
  RunNext(true);
}

void RunController::RunNext(bool first) {
  DebugTrace("RunNext (Thread {})", CurrentThreadId());
  if (first) {
    step_index_ = 0;
    run_start_ = std::chrono::steady_clock::now();
  }
  if (!stack_) return;  // only the Run command starts a run, with its new stack
  const auto step_count = static_cast<std::int32_t>(stack_->steps.size());
  if (!step_failed_ && step_index_ < step_count && !stop_requested_) {
    const ProcessStep& step = stack_->steps[static_cast<std::size_t>(step_index_)];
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
  UpdateMenus();
}

void RunController::FailRun(const ProcessStep& step, const std::string& reason) {
  log_.AddLine(fmt::format("ERROR: step {} failed: {}", step.title, reason));
  step_failed_ = true;
  EndRun();
}

void RunController::RunStepThread(const ProcessStep& step) {
  DebugTrace("RunStepThread (Thread {})", CurrentThreadId());
  std::string failure;
  try {
    const auto start = std::chrono::steady_clock::now();
    system_.ExecuteStep(*stack_, step, worker_log_);
    worker_log_.AddLine(fmt::format("Completed in {:.3f} s", SecondsSince(start)));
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
    StepImage image = system_.Capture(*stack_, step, step_counter_);
    step_images_.push_back(std::move(image));
  } catch (...) {
    FailRun(step, FailureReason(std::current_exception()));
    return;
  }
  current_image_ = static_cast<std::int32_t>(step_images_.size()) - 1;
  ShowCurrent();
  ++step_counter_;
  RunNext(false);
}

void RunController::HandleStop() {
  log_.AddLine("");
  log_.AddLine("Handling \"Stop\" request: wait for current process step to complete");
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
  log_.AddLine(fmt::format("Loading GDS database {} and calculating cell sizes", path->string()));
  auto database = std::make_unique<GdsDatabase>();
  const auto start = std::chrono::steady_clock::now();
  int code = 0;
  try {
    code = system_.ReadGds(*path, *database, log_);
  } catch (...) {
    // The reader reports by code; an exception here is memory running out.
    log_.AddLine(fmt::format("ERROR: {}", FailureReason(std::current_exception())));
    code = -1;
  }
  if (code != 0) {
    if (code > 0) log_.AddLine(fmt::format("Loading GDS database failed with error {}", code));
    UpdateMenus();
    return;
  }
  log_.AddLine("");
  log_.AddLine(fmt::format("GDS database finished loading in {:.3f} s", SecondsSince(start)));
  database_ = std::move(database);
  gds_path_ = *path;
  host_.ShowGdsPath(gds_path_);
  UpdateMenus();
}

void RunController::HandleSaveImages() {
  if (running_) return;
  host_.SetMenus(DisableMenus());
  log_.Clear();
  const SaveImagesResult result = SaveImages(step_images_, OutputFolderName(process_path_),
                                             /*folder_must_be_new=*/true, ImageFormat::kBmp, log_);
  if (!result.folder_ready) host_.ShowMessage(result.message_box);
  UpdateMenus();
}

void RunController::BrowseLeft() {
  if (step_images_.empty()) return;
  current_image_ = vorlen::BrowseLeft(current_image_, static_cast<std::int32_t>(step_images_.size()));
  ShowCurrent();
}

void RunController::BrowseRight() {
  if (step_images_.empty()) return;
  current_image_ =
      vorlen::BrowseRight(current_image_, static_cast<std::int32_t>(step_images_.size()));
  ShowCurrent();
}

}  // namespace vorlen
