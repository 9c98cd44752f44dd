// `vorlen run LAYOUT.gds PROCESS.txt`: Load GDSII and Run Process in one go. Each step
// runs on a worker thread of its own, as in the window; a picture is taken after each.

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
#include "shell/run_controller.h"

namespace vorlen {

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

int RunProcessSteps(LayerStack& stack, MessageLog& log, PictureRun* pictures) {
  for (const ProcessStep& step : stack.steps) {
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

  const auto run_start = std::chrono::steady_clock::now();
  code = RunProcessSteps(*stack, log, pictures.get());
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
