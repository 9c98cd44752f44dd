// `vorlen run LAYOUT.gds PROCESS.txt`: Load GDSII, Run Process and Save images in one go.
// The run is the library's (run/run_process.h) on this thread, the pictures one of its
// observers, so the log is the window's panel line for line.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/debug_trace.h"
#include "base/errors.h"
#include "base/message_log.h"
#include "base/new_folder.h"
#include "base/platform.h"
#include "commands.h"
#include "engine/layer_stack.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "run/history_budget.h"
#include "run/run_history.h"
#include "run/run_process.h"
#include "run/stop_token.h"
#include "measure/measurement_observer.h"
#include "report_output.h"
#include "cli_stop.h"
#include "output_check.h"
#include "run_watch.h"
#include "shell/engine_run_system.h"
#include "shell/export_observer.h"
#include "shell/image_export.h"
#include "shell/picture_writer.h"
#include "shell/rerun_plan.h"
#include "shell/run_controller.h"
#include "shell/step_pictures.h"
#include "shell/terminal_progress.h"

namespace vorlen {

namespace {

// The Save images sequence into --out DIR or the time-stamped folder beside the process
// file; 1 when the folder or a picture fails. A watch's re-run (first_step given) first
// removes the pictures of the steps from first_step on, which it saves anew; those of the
// steps before it stay as they are in the folder.
int SavePictures(const std::vector<KeptPicture>& images, const RunOptions& options,
                 MessageLog& log, std::optional<std::size_t> first_step = std::nullopt,
                 std::filesystem::path* used_folder = nullptr) {
  const ImageFormat format = ParseImageFormat(options.format).value_or(ImageFormat::kBmp);
  // Without --out the folder is new for every save, as in the window.
  const bool must_be_new = !options.out.has_value();
  const std::filesystem::path folder = options.out ? *options.out : OutputFolderName(options.process);
  log.Clear();
  if (first_step) RemovePicturesFrom(folder, *first_step, format);
  const SaveImagesResult result =
      SaveImages(images, folder, must_be_new, format, log, first_step.value_or(1) - 1);
  if (!result.folder_ready) {
    std::fprintf(stderr, "%s\n", result.message_box.c_str());
    return kExitInputFault;
  }
  if (used_folder != nullptr) *used_folder = result.folder;
  return result.all_saved ? kExitOk : kExitInputFault;
}

// Writes the measurements of a run into `folder` (the pictures' folder); without pictures
// into --out DIR or a new folder beside the process file, which `folder` then keeps for
// the re-runs of a watch. 1 when the folder cannot be made or the table cannot be
// written.
int SaveMeasurements(const MeasurementObserver& measurements, const RunOptions& options,
                     std::optional<std::filesystem::path>& folder, MessageLog& log) {
  if (!folder) {
    const std::filesystem::path wanted = options.out ? *options.out : MeasureFolderName(options.process);
    folder = MakeOutputFolder(options.out, wanted);
    if (!folder) {
      log.AddLine(fmt::format("ERROR: Could not create output folder \"{}\"", wanted.string()));
      return kExitInputFault;
    }
  }
  return measurements.Write(*folder, MeasurementFormat::kCsv, log) ? kExitOk : kExitInputFault;
}

// The Save images lines of the pictures a writer wrote while the run went on; as
// SavePictures, and 3 when the writer ran out of memory (its ERROR line says so).
int FinishPictures(PictureWriter& writer, MessageLog& log,
                   std::filesystem::path* used_folder = nullptr) {
  const PictureWriter::Result result = writer.Finish(log);
  if (result.failed) {
    // The pictures written before the failure are there, for the report to copy.
    if (used_folder != nullptr) *used_folder = writer.folder();
    return kExitSystem;
  }
  if (!result.save.folder_ready) {
    std::fprintf(stderr, "%s\n", result.save.message_box.c_str());
    return kExitInputFault;
  }
  if (used_folder != nullptr) *used_folder = writer.folder();
  return result.save.all_saved ? kExitOk : kExitInputFault;
}

int ReadLayout(const std::filesystem::path& path, GdsDatabase& database, MessageLog& log) {
  return ReadGdsFile(database, path, log);
}

// The Run command's first lines, as the window writes them.
void StartRunCommand(MessageLog& log) {
  DebugTrace("Handling run");
  log.Clear();
  log.AddLine("--- Handling \"Run\" command ---");
}

// One command-line run and the re-runs of its watch: the layout, the observers and the
// structure of the last run.
class CliRun {
 public:
  CliRun(const RunOptions& options, ColorTable colors, MessageLog& log, RunSystem* pictures_system)
      : options_(options), colors_(std::move(colors)), log_(log), system_(pictures_system) {
    if (options.watch) history_.SetBudget(HistoryBudgetBytes(options.history_memory_mb));
    if (system_ != nullptr) {
      pictures_.emplace([this](const StructureSnapshot& snapshot, const ProcessStep& step,
                               std::int32_t number) {
        return system_->Capture(process_, snapshot, step, number);
      });
    }
    if (options.export_dir) {
      // main() has checked both lists.
      exports_ = std::make_unique<ExportObserver>(
          *options.export_dir,
          ParseExportFormats(options.export_format).value_or(ExportFormats{true}),
          ParseExportSteps(options.export_steps).value_or(ExportSteps{}), log,
          ParseExportMesh(options.export_mesh).value_or(ExportMesh::kFull));
    }
    if (options.measure) measures_ = std::make_unique<MeasurementObserver>(*options.measure, log);
    if (options.report_dir) report_.emplace(ExportSteps{false, true, {}}, std::vector<CutLine>{});
    progress_ = MakeTerminalProgress([this] { return &process_.steps; });
  }

  bool LoadLayout() {
    auto database = std::make_unique<GdsDatabase>();
    if (!LoadLayoutForCli(options_.layout, *database, log_)) return false;
    database_ = std::move(database);
    return true;
  }

  // A run of the process file: every step the first time, then (a watch's re-runs) from
  // the first step the edit changed, the structure before it restored from the history.
  // The first step that ran is first_run_step().
  RunOutcome Run(StopToken stop) {
    StartRunCommand(log_);
    RunOutcome outcome = RunOutcome::kNone;
    std::optional<ProcessFile> process =
        ReadProcessForRun(options_.process, colors_, log_, &outcome, options_.overrides);
    if (!process) return outcome;
    std::unique_ptr<LayerStack> stack = SetUpStack(*process, *database_, log_, &outcome);
    if (!stack) return outcome;
    // The measurement file is checked against the process before any step runs.
    if (measures_ && !measures_->Read(stack->process, log_)) return RunOutcome::kSetupFault;
    // So are the steps to export and the folders that are to take the outputs: a fault there
    // found after the last step would have wasted the run.
    if (!CheckOutputsBeforeSteps(stack->process.steps.size())) return RunOutcome::kSetupFault;
    // A changed measurement of a step the history let go of sees that step run again.
    const std::int32_t latest_start =
        measures_ ? measures_->LatestRerunStart(history_, static_cast<std::int32_t>(stack->process.steps.size()))
                  : std::numeric_limits<std::int32_t>::max();
    const RerunStart start = PrepareRerun(history_, *stack, log_, latest_start);
    if (!start.ok) return RunOutcome::kSetupFailed;
    // Outputs that cannot fit on their disk would fill it and fail hours later.
    if (!start.nothing_changed &&
        !CheckRunOutputsFit(options_, pictures_.has_value(), *stack, start.first, log_)) {
      return RunOutcome::kSetupFault;
    }
    if (measures_) {
      measures_->PrepareRerun(history_,
                              start.nothing_changed ? stack->process.steps.size() : start.first);
    }
    process_ = std::move(*process);
    history_.StartRun(stack->process, stack->mask_polygons, start.first);
    if (pictures_) {
      if (start.first == 0) {
        pictures_->Restart();
      } else {
        pictures_->Keep(start.first);
      }
    }
    first_step_ = start.first;
    if (start.nothing_changed) {
      stack_ = std::move(stack);
      outcome_ = RunOutcome::kNothingChanged;
      return outcome_;
    }
    // A re-run takes the pictures from its first step on again; the folder loses the old
    // ones first, so that it ends as the files of a fresh run would.
    if (writer_ != nullptr && runs_ > 0) writer_->RemoveFrom(start.first + 1);
    ++runs_;
    RunResult result = RunSteps(*stack, start.first, RunProcessOptions{}, Observers(), stop, log_);
    result.stack = std::move(stack);
    Finish(std::move(result));
    return outcome_;
  }

  const std::vector<KeptPicture>* images() const { return pictures_ ? &pictures_->Settled() : nullptr; }
  // From now on each picture goes to the writer as soon as it is taken; the list keeps
  // only its name and size.
  void WritePicturesWith(PictureWriter* writer) {
    writer_ = writer;
    if (!pictures_) return;
    pictures_->SetSink([writer](std::size_t index, StepImage&& image, const ProcessStep& step) {
      writer->Add(index, std::move(image), step.title);
    });
  }
  ExportObserver* exports() const { return exports_.get(); }
  bool outputs_failed() const { return outputs_failed_; }
  // A stop request ended the last run before its last step.
  bool stopped() const { return stopped_; }
  MeasurementObserver* measurements() const { return measures_.get(); }

  // The report of the last run into --report DIR, with the pictures when there are any
  // (copied from `png_folder` when the run saved them there as PNG files).
  // pictures_failed: the picture writer failed at the end of a run whose steps went through.
  bool SaveRunReport(const std::filesystem::path& png_folder = {}, bool pictures_failed = false) {
    if (!report_ || !stack_) return true;
    ReportInputs inputs;
    inputs.layout = options_.layout;
    inputs.process_path = options_.process;
    inputs.process = &process_;
    inputs.grid = &stack_->grid;
    inputs.report = &*report_;
    inputs.images = images();
    if (inputs.images != nullptr && !png_folder.empty() &&
        ParseImageFormat(options_.format) == ImageFormat::kPng) {
      for (std::size_t i = 0; i < inputs.images->size(); ++i) {
        inputs.picture_files.push_back(ImageFileName(png_folder, i + 1, (*inputs.images)[i], ImageFormat::kPng));
      }
    }
    inputs.seconds = &seconds_;
    if (measures_) inputs.measurements = measures_->recorder();
    inputs.notice = RunNotice(stopped_, outcome_ == RunOutcome::kStepFailed || pictures_failed, *report_,
                              process_.steps.size());
    return SaveReport(inputs, *options_.report_dir, false, log_);
  }
  // The step number the last run started at (1 for a full run).
  int first_run_step() const { return static_cast<int>(first_step_) + 1; }

 private:
  // Every step number of --export-steps is one of the run's, and --out DIR (when pictures
  // or measurements go there), --export DIR and --report DIR are folders or can be made.
  // Each fault is an ERROR line in the log; false when there was one.
  bool CheckOutputsBeforeSteps(std::size_t step_count) {
    bool ok = true;
    if (exports_) {
      const ExportSteps steps = ParseExportSteps(options_.export_steps).value_or(ExportSteps{});
      for (const std::int32_t number : steps.numbers) {
        if (number < 1 || static_cast<std::size_t>(number) > step_count) {
          log_.AddLine(fmt::format("ERROR: --export-steps: there is no step {}: the process has {} steps",
                                   number, step_count));
          ok = false;
        }
      }
    }
    // The export's wording is that of its files; the others' that of Save images.
    std::vector<std::pair<std::filesystem::path, bool>> folders;
    if (options_.out && (pictures_ || measures_)) folders.emplace_back(*options_.out, false);
    if (options_.export_dir) folders.emplace_back(*options_.export_dir, true);
    if (options_.report_dir) folders.emplace_back(*options_.report_dir, false);
    for (const auto& [folder, exported] : folders) {
      if (!CheckOutFolder(folder, log_, exported)) ok = false;
    }
    return ok;
  }

  std::vector<StepObserver*> Observers() {
    std::vector<StepObserver*> observers;
    if (pictures_) observers.push_back(&*pictures_);
    if (options_.watch) observers.push_back(&history_);
    if (exports_) observers.push_back(exports_.get());
    if (measures_) observers.push_back(measures_.get());
    if (report_) observers.push_back(&*report_);
    // Last, so the estimate of the time left includes the other observers' work.
    if (progress_) observers.push_back(progress_.get());
    return observers;
  }

  void Finish(RunResult result) {
    outcome_ = result.outcome;
    outputs_failed_ = result.outputs_failed;
    stopped_ = result.stopped;
    LogStoppedRun(result, process_.steps.size(), log_);
    // A re-run's times follow those of the steps it kept.
    seconds_.resize(std::min(seconds_.size(), first_step_));
    seconds_.insert(seconds_.end(), result.step_seconds.begin(), result.step_seconds.end());
    stack_ = std::move(result.stack);
  }

  const RunOptions& options_;
  ColorTable colors_;  // what every run and re-run reads the process file with
  MessageLog& log_;
  RunSystem* system_;
  std::unique_ptr<GdsDatabase> database_;
  ProcessFile process_;  // of the run going on or last run
  std::optional<StepPictures> pictures_;
  PictureWriter* writer_ = nullptr;
  int runs_ = 0;  // that reached their steps
  std::unique_ptr<ExportObserver> exports_;
  std::unique_ptr<MeasurementObserver> measures_;
  std::optional<ReportObserver> report_;
  std::vector<double> seconds_;  // of every step of the last run, kept ones included
  RunHistory history_;
  std::unique_ptr<StepObserver> progress_;
  std::unique_ptr<LayerStack> stack_;
  RunOutcome outcome_ = RunOutcome::kNone;
  bool outputs_failed_ = false;  // a step of the last run could not write its file
  bool stopped_ = false;
  std::size_t first_step_ = 0;
};

}  // namespace

bool LoadLayoutForCli(const std::filesystem::path& layout, GdsDatabase& database,
                      MessageLog& log) {
  log.Clear();
  log.AddLine("--- Handling \"Load GDS\" command ---");
  return LoadGdsReported(layout, ReadLayout, database, log);
}

RunResult RunWithObservers(const std::filesystem::path& layout, const std::filesystem::path& process,
                           const ColorTable& colors, const RunProcessOptions& options,
                           std::vector<StepObserver*> observers,
                           MessageLog& log, const std::vector<ProcessOverride>& overrides) {
  RunResult failed;
  GdsDatabase database;
  if (!LoadLayoutForCli(layout, database, log)) {
    failed.outcome = RunOutcome::kNoFile;
    return failed;
  }
  StartRunCommand(log);
  const std::optional<ProcessFile> file =
      ReadProcessForRun(process, colors, log, &failed.outcome, overrides);
  if (!file) return failed;
  // Last, so the estimate of the time left includes the other observers' work.
  const std::unique_ptr<StepObserver> progress = MakeTerminalProgress([&file] { return &file->steps; });
  if (progress) observers.push_back(progress.get());
  StopSource stop;
  const SignalStopper stopper([&] {
    LogStopRequest(log);
    stop.RequestStop();
  });
  RunResult result = RunProcess(*file, database, options, observers, stop.token(), log);
  LogStoppedRun(result, file->steps.size(), log);
  return result;
}

std::unique_ptr<LayerStack> SetUpStackForCli(const std::filesystem::path& process,
                                             const ColorTable& colors,
                                             const GdsDatabase& database, MessageLog& log,
                                             int& exit_code,
                                             const std::vector<ProcessOverride>& overrides) {
  RunOutcome outcome = RunOutcome::kCompleted;
  auto stack = BuildStackReported(
      [&] {
        ProcessFile file;
        if (ReadProcessFileReported(file, process, colors, log, overrides) != 0) {
          throw SetupError("Reading process file failed");
        }
        return std::make_unique<LayerStack>(std::move(file), database, log);
      },
      log, &outcome);
  exit_code = stack ? kExitOk : RunExitCode(outcome);
  return stack;
}

int RunRunCommand(const RunOptions& options, MessageLog& log) {
  if (options.watch && !options.out && !options.no_images) {
    std::fputs("vorlen: --watch needs --out DIR for the pictures (or --no-images)\n", stderr);
    return kExitUsage;
  }
  // Before any thread starts (the renderer's too), so that only the watch sees them.
  if (options.watch && !PrepareWatchSignals()) return kExitSystem;
  std::optional<ColorTable> colors = LoadColorsForCli();
  if (!colors) return kExitSystem;
  // The context comes first, as in the window: its shader messages precede the commands.
  std::unique_ptr<RunSystem> system;
  if (!options.no_images && !PicturesBuiltIn()) {
    std::fputs("vorlen: this build makes no pictures (built without OpenGL): use --no-images\n",
               stderr);
    return kExitSystem;
  }
  if (!options.no_images) {
    std::string error;
    system = CreateTestedEngineRunSystem(options.picture, *colors, log, &error);
    if (!system) {
      std::fprintf(stderr, "vorlen: %s\n", error.empty() ? "Could not initialize graphics" : error.c_str());
      return kExitSystem;
    }
  }

  CliRun run(options, std::move(*colors), log, system.get());
  // The pictures are written as they are taken and not kept, unless a report in BMP's
  // stead needs their pixels at the end.
  const ImageFormat picture_format = ParseImageFormat(options.format).value_or(ImageFormat::kBmp);
  std::unique_ptr<PictureWriter> writer;
  if (system && (!options.report_dir || picture_format == ImageFormat::kPng)) {
    writer = std::make_unique<PictureWriter>(
        options.out ? *options.out : OutputFolderName(options.process), !options.out.has_value(),
        picture_format);
    run.WritePicturesWith(writer.get());
  }
  if (!run.LoadLayout()) return kExitInputFault;
  RunOutcome outcome;
  {
    StopSource stop;
    // SIGINT or SIGTERM ends the run after its step (a watch then ends too).
    const SignalStopper stopper([&] {
      LogStopRequest(log);
      stop.RequestStop();
    });
    outcome = run.Run(stop.token());
  }

  int code = RunExitCode(outcome);
  // A dump that could not write was logged and the run went on; it ends as a fault.
  if (code == kExitOk && run.outputs_failed()) code = kExitInputFault;
  if (run.exports() != nullptr) {
    // A folder or file that cannot be written is a fault of the inputs.
    if (run.exports()->failed()) code = kExitInputFault;
    // Else nothing in the log would say where the files went.
    if (!run.exports()->failed() && run.exports()->exported() > 0) {
      const std::int32_t n = run.exports()->exported();
      log.AddLine(fmt::format("Exported {} step{} to folder \"{}\"", n, n == 1 ? "" : "s",
                              run.exports()->folder().string()));
    }
    for (std::int32_t number : run.exports()->MissingSteps()) {
      std::fprintf(stderr, "vorlen: --export-steps: the run has no step %d\n", number);
    }
  }
  const bool ran = outcome == RunOutcome::kCompleted || outcome == RunOutcome::kStepFailed;
  // The measurements go beside the pictures; without pictures into their own folder.
  std::optional<std::filesystem::path> measure_folder;
  bool pictures_failed = false;
  if (run.images() != nullptr && ran) {
    // A failed step keeps the pictures taken before it, as the window does.
    std::filesystem::path pictures_folder;
    const int save = writer ? FinishPictures(*writer, log, &pictures_folder)
                            : SavePictures(*run.images(), options, log, std::nullopt, &pictures_folder);
    if (code == kExitOk) code = save;
    pictures_failed = save == kExitSystem;
    if (save == kExitOk || !pictures_folder.empty()) measure_folder = pictures_folder;
  }
  // The values of a stopped run would be those of steps it did not reach; its report
  // shows the steps that ran and says where it was stopped.
  if (run.measurements() != nullptr && outcome == RunOutcome::kCompleted && !run.stopped() &&
      (run.images() == nullptr || measure_folder)) {
    const int save = SaveMeasurements(*run.measurements(), options, measure_folder, log);
    if (code == kExitOk) code = save;
    // A broken limit is the run's answer once everything else went well.
    if (code == kExitOk && run.measurements()->Broken()) code = kExitOutOfLimits;
  }
  if (ran && !run.SaveRunReport(measure_folder.value_or(std::filesystem::path()), pictures_failed) &&
      code == kExitOk) {
    code = kExitInputFault;
  }
  // A watch is ended by the stop as usual; a run without one was cut short.
  if (run.stopped() && !options.watch && code == kExitOk) return kExitStopped;
  if (!options.watch || !ran) return code;

  WatchHooks hooks;
  hooks.reload_layout = [&] { return run.LoadLayout(); };
  hooks.rerun = [&](StopToken stop) {
    const RunOutcome outcome_of_rerun = run.Run(stop);
    switch (outcome_of_rerun) {
      case RunOutcome::kCompleted:
      case RunOutcome::kStepFailed:
        if (writer) {
          FinishPictures(*writer, log);
        } else if (run.images() != nullptr) {
          SavePictures(*run.images(), options, log, static_cast<std::size_t>(run.first_run_step()));
        }
        // As after the first run: the table of a run that failed is not written.
        if (run.measurements() != nullptr && outcome_of_rerun == RunOutcome::kCompleted) {
          SaveMeasurements(*run.measurements(), options, measure_folder, log);
        }
        run.SaveRunReport(options.out.value_or(std::filesystem::path()));
        break;
      case RunOutcome::kNothingChanged:
        // Nothing ran; steps the file no longer has lose their pictures.
        if (writer) {
          writer->RemoveFrom(run.images()->size() + 1);
          FinishPictures(*writer, log);
        } else if (run.images() != nullptr) {
          SavePictures(*run.images(), options, log, run.images()->size() + 1);
        }
        // The measurements whose text changed were taken on the kept steps.
        if (run.measurements() != nullptr) {
          SaveMeasurements(*run.measurements(), options, measure_folder, log);
        }
        break;
      default:
        break;  // a faulty file: its lines are logged and the folder stays as it was
    }
  };
  hooks.on_stop = [&] { LogStopRequest(log); };
  return WatchAndRerun(options, hooks);
}

}  // namespace vorlen
