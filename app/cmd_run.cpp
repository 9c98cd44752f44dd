// `vorlen run LAYOUT.gds PROCESS.txt`: Load GDSII and Run Process in one go, through the
// window's own run controller: each step runs on a worker thread of its own and the
// picture is taken after it on this thread, so the log is the window's panel line for line.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "base/message_log.h"
#include "commands.h"
#include "engine/layer_stack.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "shell/engine_run_system.h"
#include "shell/export_observer.h"
#include "shell/image_export.h"
#include "shell/run_controller.h"
#include "shell/sync_run_host.h"
#include "run_watch.h"
#include "shell/terminal_progress.h"

namespace vorlen {

namespace {

int ExitCodeOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kCompleted:
    case RunOutcome::kNothingChanged:
      return kExitOk;
    case RunOutcome::kNoFile:
    case RunOutcome::kSetupFault:
      return kExitInputFault;
    case RunOutcome::kNone:
    case RunOutcome::kSetupFailed:
    case RunOutcome::kStepFailed:
      break;
  }
  return kExitSystem;
}

// Removes the pictures of the steps from first_step (counted from 1) on from folder:
// files "NNN ..." of the format with NNN at least first_step.
void RemovePicturesFrom(const std::filesystem::path& folder, std::size_t first_step,
                        ImageFormat format) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name[3] != ' ' || entry.path().extension() != ImageExtension(format)) {
      continue;
    }
    if (!std::all_of(name.begin(), name.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (static_cast<std::size_t>(std::stoi(name.substr(0, 3))) >= first_step) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

// The Save images sequence into --out DIR or the time-stamped folder beside the process
// file; 1 when the folder or a picture fails. With first_step above 1 (a watch's re-run)
// the pictures of the steps before it stay as they are in the folder.
int SavePictures(const std::vector<StepImage>& images, const RunOptions& options,
                 MessageLog& log, std::size_t first_step = 1) {
  const ImageFormat format = ParseImageFormat(options.format).value_or(ImageFormat::kBmp);
  // Without --out the folder is new for every save, as in the window.
  const bool must_be_new = !options.out.has_value();
  const std::filesystem::path folder = options.out ? *options.out : OutputFolderName(options.process);
  log.Clear();
  if (first_step > 1) RemovePicturesFrom(folder, first_step, format);
  const SaveImagesResult result =
      SaveImages(images, folder, must_be_new, format, log, first_step - 1);
  if (!result.folder_ready) {
    std::fprintf(stderr, "%s\n", result.message_box.c_str());
    return kExitInputFault;
  }
  return result.all_saved ? kExitOk : kExitInputFault;
}

int ReadLayout(const std::filesystem::path& path, GdsDatabase& database, MessageLog& log) {
  return ReadGdsFile(database, path, log);
}

}  // namespace

bool LoadLayoutForCli(const std::filesystem::path& layout, GdsDatabase& database,
                      MessageLog& log) {
  log.Clear();
  log.AddLine("--- Handling \"Load GDS\" command ---");
  return LoadGdsReported(layout, ReadLayout, database, log);
}

std::unique_ptr<LayerStack> SetUpStackForCli(const std::filesystem::path& process,
                                             const GdsDatabase& database, MessageLog& log,
                                             int& exit_code) {
  RunOutcome outcome = RunOutcome::kCompleted;
  auto stack = BuildStackReported(
      [&] { return std::make_unique<LayerStack>(process, database, log); }, log, &outcome);
  exit_code = stack ? kExitOk : ExitCodeOf(outcome);
  return stack;
}

int RunRunCommand(const RunOptions& options, MessageLog& log) {
  if (options.watch && !options.out && !options.no_images) {
    std::fputs("vorlen: --watch needs --out DIR for the pictures (or --no-images)\n", stderr);
    return kExitUsage;
  }
  // Before any thread starts (the renderer's too), so that only the watch sees them.
  if (options.watch && !PrepareWatchSignals()) return kExitSystem;
  if (!LoadColorsForCli()) return kExitSystem;
  // The context comes first, as in the window: its shader messages precede the commands.
  std::unique_ptr<RunSystem> system;
  if (options.no_images) {
    system = CreateHeadlessRunSystem();
  } else {
    std::string error;
    system = CreateEngineRunSystemFor(options.picture, log, &error);
    if (!system) {
      std::fprintf(stderr, "%s\n", error.empty() ? "Could not initialize graphics" : error.c_str());
      return kExitSystem;
    }
  }

  SyncRunHost host(options.layout, options.process);
  RunController controller(host, *system, log);
  if (options.watch) controller.KeepHistory();
  std::unique_ptr<ExportObserver> exports;
  if (options.export_dir) {
    // main() has checked both lists.
    exports = std::make_unique<ExportObserver>(
        *options.export_dir, ParseExportFormats(options.export_format).value_or(ExportFormats{true}),
        ParseExportSteps(options.export_steps).value_or(ExportSteps{}), log,
        ParseExportMesh(options.export_mesh).value_or(ExportMesh::kFull));
    controller.AddObserver(exports.get());
  }
  // Last, so the estimate of the time left includes the other observers' work.
  const std::unique_ptr<StepObserver> progress = MakeTerminalProgress(controller);
  if (progress) controller.AddObserver(progress.get());
  controller.HandleLoadGds();
  if (controller.database() == nullptr) return kExitInputFault;
  controller.HandleRun();
  host.Run(options.watch ? StopOnSignal(controller) : std::function<void()>());

  int code = ExitCodeOf(controller.outcome());
  if (exports && controller.outcome() != RunOutcome::kNone) {
    // A folder or file that cannot be written is a fault of the inputs.
    if (exports->failed()) code = kExitInputFault;
    for (std::int32_t number : exports->MissingSteps()) {
      std::fprintf(stderr, "vorlen: --export-steps: the run has no step %d\n", number);
    }
  }
  const bool ran = controller.outcome() == RunOutcome::kCompleted ||
                   controller.outcome() == RunOutcome::kStepFailed;
  if (system->MakesPictures() && ran) {
    // A failed step keeps the pictures taken before it, as the window does.
    const int save = SavePictures(controller.step_images(), options, log);
    if (code == kExitOk) code = save;
  }
  if (!options.watch || !ran) return code;
  return WatchAndRerun(options, controller, host, [&](int first_step) -> int {
    if (!system->MakesPictures()) return kExitOk;
    return SavePictures(controller.step_images(), options, log,
                        static_cast<std::size_t>(first_step));
  });
}

}  // namespace vorlen
