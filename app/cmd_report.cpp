// `vorlen report LAYOUT PROCESS`: runs the process with pictures and writes one folder to
// share: index.html with the run's header, the steps with their pictures and times, the
// chosen steps in 3-D, the sections along the --line cuts and the measurements.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "base/message_log.h"
#include "cli_stop.h"
#include "commands.h"
#include "engine/layer_stack.h"
#include "gds/gds_database.h"
#include "measure/measurement_observer.h"
#include "output_check.h"
#include "report/report_observer.h"
#include "report_output.h"
#include "run_watch.h"
#include "run/run_process.h"
#include "section_command.h"
#include "shell/engine_run_system.h"
#include "shell/step_pictures.h"
#include "shell/terminal_progress.h"

namespace vorlen {

// Runs as part of the setup check, since clipping needs the stack's grid and the step numbers need
// the process. The first fault logs one ERROR line and returns false, which leaves the report's
// lines unset.
bool CheckReportChoices(const LayerStack& stack, const std::vector<CutLine>& lines,
                        const ExportSteps& steps, ReportObserver& report, MessageLog& log) {
  std::vector<CutLine> clipped_lines;
  for (const CutLine& line : lines) {
    // Only identical end points count as no length: 0,0,0,5 passes because its y values differ.
    // Tested before clipping, so such a line gets this message and not the one about the window.
    if (line.x0 == line.x1 && line.y0 == line.y1) {
      log.AddLine("ERROR: The cut line has no length");
      return false;
    }
    const ClippedCut clipped = ClipCutLine(stack.grid, line);
    if (clipped.fit == CutFit::kOutside) {
      log.AddLine(fmt::format(
          "ERROR: The cut line from ({}, {}) um to ({}, {}) um does not cross the window", line.x0,
          line.y0, line.x1, line.y1));
      return false;
    }
    // A line partly outside is a warning, not a fault: the run goes on with the part inside the
    // window.
    if (clipped.fit == CutFit::kClipped)
      log.AddLine("WARNING: The cut line was clipped to the window");
    clipped_lines.push_back(clipped.line);
  }
  const std::size_t step_count = stack.process.steps.size();
  for (const std::int32_t number : steps.numbers) {
    // The highest valid number equals the step count: with 12 steps, 12 passes and 13 is refused.
    // An empty list of numbers passes.
    if (static_cast<std::size_t>(number) > step_count) {
      log.AddLine(
          fmt::format("ERROR: There is no step {}: the process has {} steps", number, step_count));
      return false;
    }
  }
  // Handed over only after the step numbers have passed too; the output size check in
  // RunReportCommand then reads these clipped lines back through report.lines().
  report.SetLines(std::move(clipped_lines));
  return true;
}

// An empty list of texts gives an empty vector, which is valid and means no sections; nullopt
// means that a text could not be parsed, and the first such text ends the parsing with its
// message.
std::optional<std::vector<CutLine>> ParseCutLines(const std::vector<std::string>& texts) {
  std::vector<CutLine> lines;
  for (const std::string& text : texts) {
    const std::optional<CutLine> line = ParseCutLine(text);
    if (!line) {
      std::fprintf(stderr, "--line: expected X0,Y0,X1,Y1 in micrometres, got \"%s\"\n",
                   text.c_str());
      return std::nullopt;
    }
    lines.push_back(*line);
  }
  return lines;
}

// The option texts are parsed before anything is loaded, so a usage error costs no time. After
// that each stage returns its own exit code, and a page is written only for a run that completed,
// was stopped or had a step fail.
int RunReportCommand(const ReportOptions& options, MessageLog& log) {
  const std::optional<ExportSteps> steps = ParseExportSteps(options.steps);
  if (!steps) {
    std::fprintf(stderr, "--steps: expected all, last or step numbers K[,K...], got \"%s\"\n",
                 options.steps.c_str());
    return kExitUsage;
  }
  const std::optional<std::vector<CutLine>> lines = ParseCutLines(options.lines);
  if (!lines) return kExitUsage;
  const std::optional<ColorTable> colors = LoadColorsForCli();
  if (!colors) return kExitSystem;
  // Stays null with --no-images; the pictures observer and the output size check below both go by
  // that. It is declared before the observers because the capture callback uses it during the run.
  std::unique_ptr<RunSystem> system;
  if (!options.no_images) {
    std::string error;
    system = CreateTestedEngineRunSystem(options.picture, *colors, log, &error);
    if (!system) {
      std::fprintf(stderr, "vorlen: %s\n", error.empty() ? "Could not initialize graphics" : error.c_str());
      return kExitSystem;
    }
  }

  GdsDatabase database;
  if (!LoadLayoutForCli(options.layout, database, log)) return kExitInputFault;
  log.Clear();
  log.AddLine("--- Handling \"Run\" command ---");
  RunOutcome outcome = RunOutcome::kNone;
  const std::optional<ProcessFile> process =
      ReadProcessForRun(options.process, *colors, log, &outcome, options.overrides);
  if (!process) return RunExitCode(outcome);

  // Starts with no cut lines, as they can be clipped only once the grid exists; CheckReportChoices
  // sets them before the first step.
  ReportObserver report(*steps, {});
  std::optional<MeasurementObserver> measurements;
  if (options.measurements) measurements.emplace(*options.measurements, log);
  std::optional<StepPictures> pictures;
  if (system) {
    pictures.emplace(
        [&](const StructureSnapshot& snapshot, const ProcessStep& step, std::int32_t number) {
          return system->Capture(*process, snapshot, step, number);
        });
  }
  RunProcessOptions run_options;
  // The order matters: the choices come first because they set the lines that the size check
  // reads, then the measurement file, then the space and the folder. The first false ends the
  // check, so later faults are not logged in the same run.
  run_options.setup_check = [&](const LayerStack& stack, MessageLog& check_log) {
    if (!CheckReportChoices(stack, *lines, *steps, report, check_log)) return false;
    if (measurements && !measurements->Read(stack.process, check_log)) return false;
    // The folder is made once every input is known to be right and the files fit.
    return CheckReportOutputsFit(options, *steps, report.lines(), system != nullptr, stack, check_log) &&
           (!options.out || CheckOutFolder(*options.out, check_log));
  };
  std::vector<StepObserver*> observers;
  if (pictures) observers.push_back(&*pictures);
  observers.push_back(&report);
  if (measurements) observers.push_back(&*measurements);
  const std::unique_ptr<StepObserver> progress =
      MakeTerminalProgress([&] { return &process->steps; });
  // Added last, so that its estimate of the time left includes the work of the other observers.
  if (progress) observers.push_back(progress.get());
  StopSource stop;
  RunResult result;
  {
    // The stopper lives only for this block, while the result is declared outside it because the
    // code below still reads it.
    const SignalStopper stopper([&] {
      LogStopRequest(log);
      stop.RequestStop();
    });
    result = RunProcess(*process, database, run_options, observers, stop.token(), log);
  }
  // The page of a stopped run, or of one whose step failed, shows the steps that ran and
  // says at its top where the run ended, so that a long run cut short is not lost; its
  // measurements are those of the steps that ran.
  LogStoppedRun(result, process->steps.size(), log);
  const bool failed = result.outcome == RunOutcome::kStepFailed;
  // Any other outcome means there are no steps to show, so no page is written and the outcome
  // alone decides the exit code.
  if (result.outcome != RunOutcome::kCompleted && !failed) return RunExitCode(result.outcome);

  ReportInputs inputs;
  inputs.layout = options.layout;
  inputs.process_path = options.process;
  inputs.process = &*process;
  if (result.stack) inputs.grid = &result.stack->grid;
  inputs.report = &report;
  if (pictures) inputs.images = &pictures->Settled();  // every PNG there
  inputs.seconds = &result.step_seconds;
  if (measurements) inputs.measurements = measurements->recorder();
  inputs.notice = RunNotice(result.stopped, failed, report, process->steps.size());
  log.Clear();
  log.AddLine("--- Handling \"Save report\" command ---");
  const std::filesystem::path folder =
      options.out ? *options.out : ReportFolderName(options.process);
  // The third argument is true when the folder name was derived from the process file, and false
  // when --out named the folder.
  const bool saved = SaveReport(inputs, folder, !options.out, log);
  // One exit code has to answer for several results, so the order ranks them: a failed step, then
  // a report that could not be saved, then a stop, then a broken limit. A stopped run whose
  // measurements break a limit therefore ends with kExitStopped.
  if (failed) return RunExitCode(result);
  if (!saved) return kExitInputFault;
  if (result.stopped) return kExitStopped;
  return measurements && measurements->Broken() ? kExitOutOfLimits : kExitOk;
}

}  // namespace vorlen
