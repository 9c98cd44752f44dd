#pragma once
// A run of a process file as one library call, with no window, no GL and no Qt: the
// structure setup, then every step, each followed by the observers (pictures, history,
// exports, sections, measurements: anything that looks at the structure a step left),
// a stop looked at between steps, and the log lines and outcomes of the window's Run
// command. The command line, the sweeps and the window's controller all call it.
//
// Calling it:
//
//   ColorTable colors;                     // the run's own (process/color_table.h)
//   if (LoadColorTable(colors) != 0) return kExitSystem;
//   ProcessFile process;
//   if (ReadProcessFileReported(process, "cmos.txt", colors, log) != 0) return kExitInputFault;
//   RunHistory history;                    // any StepObserver (run/step_observer.h)
//   StopSource stop;                       // stop.RequestStop() from any thread
//   const RunResult result =
//       RunProcess(process, database, RunProcessOptions{}, {&history}, stop.token(), log);
//   return RunExitCode(result.outcome);
//
// Adding an output: derive from StepObserver, do the work in StepDone(snapshot, step)
// (the snapshot's arrays may be kept: the run never writes them again), finish in
// RunEnded(completed), and pass a pointer among the observers. An observer that fails
// logs its own "ERROR: ..." line and throws ObserverFailure (or throws anything else,
// which is logged as "ERROR: step {title} failed: {what}"); the run then ends.
//
// Several runs may go at once on different threads, each with its own observers and
// log, each process file read with its own colour table (the colours are in the
// ProcessFile from then on); they share only the thread pool of the step algorithms,
// whose loops take turns. A dump step writes into dump_folder, so
// runs at once give each their own.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/layer_stack.h"
#include "engine/structure_snapshot.h"
#include "gds/gds_database.h"
#include "process/color_table.h"
#include "process/process_file.h"
#include "process/process_overrides.h"
#include "run/step_observer.h"
#include "run/stop_token.h"

namespace vorlen {

class MessageLog;

// How a run (or the window's Run command around it) ended.
enum class RunOutcome {
  kNone,         // no run yet
  kNoFile,       // no process file chosen, or no layout loaded
  kSetupFault,   // the reading or the setup found a fault in the inputs and has logged it
  kSetupFailed,  // the setup could not be done (memory); logged as an ERROR line
  kCompleted,    // every step ran (also when a stop request ended the run early)
  kStepFailed,   // a step or an observer of it failed; logged as "ERROR: step {} failed: {}"
  kNothingChanged,  // a re-run found no changed step ("No step changed"); nothing ran
};

// The exit code of an outcome: 0 completed (or nothing to do), 1 a fault of the inputs,
// 3 a setup or step that the system could not do.
int RunExitCode(RunOutcome outcome);

// What an exception caught on a run says, for its ERROR line: its text, or "unknown error"
// when it has none.
std::string FailureReason(const std::exception_ptr& error);

// The lines of a stop request, logged when it is made (the run stops before its next step).
void LogStopRequest(MessageLog& log);

// Reads the process file as the Run command does, with the reader's lines and its closing
// line. On a fault gives nothing with *outcome = kSetupFault (memory: logged as "ERROR:
// structure setup failed: {}", kSetupFailed).
// `overrides` replace values as if the file said them (process_overrides.h).
std::optional<ProcessFile> ReadProcessForRun(const std::filesystem::path& path,
                                             const ColorTable& colors, MessageLog& log,
                                             RunOutcome* outcome,
                                             std::span<const ProcessOverride> overrides = {});

// One step on the stack, writing its lines ("Executing {} ..." and the step's own).
using StepFunction = std::function<void(LayerStack& stack, const ProcessStep& step, MessageLog& log)>;
// A look at the new structure between the setup and the first step (a command that needs
// more of its inputs than the setup reads): false ends the run as a setup fault, with the
// lines the check has written.
using SetupCheck = std::function<bool(const LayerStack& stack, MessageLog& log)>;

struct RunProcessOptions {
  // Where a dump step writes VertexData.txt.
  std::filesystem::path dump_folder = ".";
  SetupCheck setup_check;
  // Empty: the engine's ExecuteStep (with dump_folder). Tests pass steps of their own.
  StepFunction execute_step;
  // Called after each step with its number and the seconds its "Completed in" line says,
  // before the observers.
  std::function<void(std::int32_t step_number, double seconds)> step_timed;
};

struct RunResult {
  RunOutcome outcome = RunOutcome::kNone;
  // The structure as the run left it (after its last completed step); null when the
  // setup failed. The window keeps it for its live view.
  std::unique_ptr<LayerStack> stack;
  // Number of the last step that completed (the substrate is step 1); 0 when none did.
  std::int32_t last_step = 0;
  // A stop request ended the run before its last step.
  bool stopped = false;
  // A step could not write a file it makes (the dump); it logged its ERROR line and the
  // run went on. The run's command then ends with the exit code of a fault (1).
  bool outputs_failed = false;
  // Seconds of each step that ran, in order (the step alone, without its observers).
  std::vector<double> step_seconds;
};

// The exit code of a whole run: RunExitCode(outcome), and 1 for a completed run whose
// step could not write a file.
int RunExitCode(const RunResult& result);

// The structure setup of a read process file: lays the grid, extracts the mask polygons,
// logs the grid lines and builds the tables. A fault of the inputs (logged by the setup)
// gives null and *outcome = kSetupFault; anything else that stops it (memory for an absurd
// grid) is logged as "ERROR: structure setup failed: {}" with kSetupFailed.
std::unique_ptr<LayerStack> SetUpStack(const ProcessFile& process, const GdsDatabase& layout,
                                       MessageLog& log, RunOutcome* outcome);

// The same around any way of making the stack (the window's RunSystem): build's result,
// or null with the outcome set when it threw.
std::unique_ptr<LayerStack> BuildStackReported(
    const std::function<std::unique_ptr<LayerStack>()>& build, MessageLog& log,
    RunOutcome* outcome);

// The structure after a step as the observers get it; without layers (no arrays, no
// cover) when no observer reads them, so that the stack keeps its arrays to itself.
StructureSnapshot StepSnapshot(const LayerStack& stack, std::int32_t step_number,
                               const std::string& title, bool with_layers);

// The whole run: SetUpStack, the setup check, then RunSteps from the substrate.
RunResult RunProcess(const ProcessFile& process, const GdsDatabase& layout,
                     const RunProcessOptions& options, const std::vector<StepObserver*>& observers,
                     StopToken stop, MessageLog& log);

// The steps of a set-up stack from step index `first` (0: the substrate; a re-run has
// restored the structure of the steps before it): "", "EXECUTING PROCESS STEPS", each
// step with "Completed in {:.3f} s" and then its observers, and at the end "All process
// steps completed in {:.3f} sec" (not after a failure), "", "Use left and right arrows to
// browse through the process steps", then every observer's RunEnded. The stop is looked
// at between steps: the first step always runs, and the step that runs when the stop is
// asked for is finished with its observers. The result's stack is left empty (the
// caller owns the stack).
RunResult RunSteps(LayerStack& stack, std::size_t first, const RunProcessOptions& options,
                   const std::vector<StepObserver*>& observers, StopToken stop, MessageLog& log);

}  // namespace vorlen
