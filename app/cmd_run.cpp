// `vorlen run LAYOUT.gds PROCESS.txt`: Load GDSII and Run Process in one go. Each step
// runs on a worker thread of its own, as in the window; a picture is taken after each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/debug_trace.h"
#include "base/errors.h"
#include "base/message_log.h"
#include "base/steady_clock.h"
#include "commands.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "run_pictures.h"
#include "shell/export_observer.h"
#include "shell/run_controller.h"

namespace vorlen {
namespace {

// The stack after a step as a snapshot for the exports, its arrays copied.
StructureSnapshot SnapshotForExport(const LayerStack& stack, std::int32_t step_number,
                                    const std::string& title) {
  StructureSnapshot snapshot;
  Grid& grid = snapshot.grid;
  grid.grid_n = stack.grid_n;
  grid.grid_m = stack.grid_m;
  grid.spacing = stack.spacing;
  grid.grid_x0 = stack.grid_x0;
  grid.grid_y0 = stack.grid_y0;
  grid.grid_width = stack.grid_width;
  grid.grid_length = stack.grid_length;
  grid.margin_x = stack.margin_x;
  grid.margin_y = stack.margin_y;
  snapshot.substrate_thickness = stack.substrate_thickness;
  snapshot.step_number = step_number;
  snapshot.title = title;
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    const Layer* layer = stack.layers[slot].get();
    if (layer == nullptr) continue;
    LayerSnapshot& out = snapshot.layers.emplace_back();
    out.slot = static_cast<std::int32_t>(slot);
    out.bottom = std::make_shared<const std::vector<float>>(layer->bottom);
    out.top = std::make_shared<const std::vector<float>>(layer->top);
    out.material = layer->material;
    out.legend_name = layer->legend_name;
    out.is_resist = layer->is_resist;
    std::copy(layer->color, layer->color + 3, out.color);
    out.alpha = layer->alpha;
  }
  return snapshot;
}

}  // namespace

bool LoadLayoutForCli(const std::filesystem::path& layout, GdsDatabase& database,
                      MessageLog& log) {
  log.Clear();
  log.AddLine("--- Handling \"Load GDS\" command ---");
  log.AddLine(fmt::format("Loading GDS database {} and calculating cell sizes", layout.string()));
  const auto start = std::chrono::steady_clock::now();
  int code = 0;
  try {
    code = ReadGdsFile(database, layout, log);
  } catch (...) {
    // The reader reports by code; an exception here is memory running out.
    log.AddLine(fmt::format("ERROR: {}", FailureReason(std::current_exception())));
    return false;
  }
  if (code != 0) {
    log.AddLine(fmt::format("Loading GDS database failed with error {}", code));
    return false;
  }
  log.AddLine("");
  log.AddLine(fmt::format("GDS database finished loading in {:.3f} s", SecondsSince(start)));
  return true;
}

std::unique_ptr<LayerStack> SetUpStackForCli(const std::filesystem::path& process,
                                             const GdsDatabase& database, MessageLog& log,
                                             int& exit_code) {
  try {
    auto stack = std::make_unique<LayerStack>(process, database, log);
    exit_code = kExitOk;
    return stack;
  } catch (const SetupError&) {
    exit_code = kExitInputFault;  // the setup has logged the fault
  } catch (const std::bad_alloc&) {
    std::fputs("vorlen: not enough memory for the structure\n", stderr);
    exit_code = kExitSystem;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorlen: structure setup failed: %s\n", e.what());
    exit_code = kExitSystem;
  }
  return nullptr;
}

int RunProcessSteps(LayerStack& stack, MessageLog& log, PictureRun* pictures,
                    ExportObserver* exports) {
  std::int32_t step_number = 0;  // the substrate is step 1, as the pictures count
  for (const ProcessStep& step : stack.steps) {
    ++step_number;
    // The worker catches everything: no exception may leave a thread.
    std::string failure;
    auto body = [&] {
      DebugTrace("RunStepThread (Thread {})", CurrentThreadId());
      try {
        const auto start = std::chrono::steady_clock::now();
        ExecuteStep(stack, step, log);
        log.AddLine(fmt::format("Completed in {:.3f} s", SecondsSince(start)));
      } catch (const std::bad_alloc&) {
        failure = "out of memory";
      } catch (...) {
        failure = FailureReason(std::current_exception());  // never empty
      }
    };
    try {
      std::thread worker(body);
      worker.join();
    } catch (...) {  // the thread could not be started
      failure = FailureReason(std::current_exception());
    }
    if (!failure.empty()) {
      log.AddLine(fmt::format("ERROR: step {} failed: {}", step.title, failure));
      return kExitSystem;
    }
    if (pictures) pictures->StepDone(stack, step);
    if (exports) {
      exports->StepDone(SnapshotForExport(stack, step_number, step.title), step);
      if (exports->failed()) return kExitInputFault;
    }
  }
  return kExitOk;
}

int RunRunCommand(const RunOptions& options, MessageLog& log) {
  if (!LoadColorsForCli()) return kExitSystem;
  // The context comes first, as in the window: its shader messages precede the commands.
  std::unique_ptr<PictureRun> pictures;
  if (!options.no_images) {
    pictures = StartPictureRun(log);
    if (!pictures) return kExitSystem;
  }

  GdsDatabase database;
  if (!LoadLayoutForCli(options.layout, database, log)) return kExitInputFault;

  DebugTrace("Handling run");
  log.Clear();
  log.AddLine("--- Handling \"Run\" command ---");
  int code = kExitOk;
  std::unique_ptr<LayerStack> stack = SetUpStackForCli(options.process, database, log, code);
  if (!stack) return code;
  log.AddLine("");
  log.AddLine("EXECUTING PROCESS STEPS");

  std::unique_ptr<ExportObserver> exports;
  if (options.export_dir) {
    // main() has checked both lists.
    exports = std::make_unique<ExportObserver>(
        *options.export_dir, ParseExportFormats(options.export_format).value_or(ExportFormats{true}),
        ParseExportSteps(options.export_steps).value_or(ExportSteps{}), log);
  }

  const auto run_start = std::chrono::steady_clock::now();
  code = RunProcessSteps(*stack, log, pictures.get(), exports.get());
  if (exports) {
    exports->RunEnded(code == kExitOk);
    if (exports->failed() && code == kExitOk) code = kExitInputFault;
    for (std::int32_t number : exports->MissingSteps()) {
      std::fprintf(stderr, "vorlen: --export-steps: the run has no step %d\n", number);
    }
  }
  if (code == kExitOk) {
    log.AddLine(fmt::format("All process steps completed in {:.3f} sec", SecondsSince(run_start)));
    log.AddLine("");
    log.AddLine("Use left and right arrows to browse through the process steps");
  }
  if (pictures) {
    // A failed step keeps the pictures taken before it, as the window does.
    const int save = pictures->Save(options, log);
    pictures->Finish(*stack);
    if (code == kExitOk) code = save;
  }
  return code;
}

}  // namespace vorlen
