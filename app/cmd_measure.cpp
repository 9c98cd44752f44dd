// `vorlen measure LAYOUT PROCESS MEASURES`: runs the process without pictures, takes the
// measurements after their steps and writes the table; exit 4 when one is outside its
// limits.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/message_log.h"
#include "base/new_folder.h"
#include "commands.h"
#include "output_check.h"
#include "engine/layer_stack.h"
#include "measure/measurement_observer.h"
#include "shell/image_export.h"

namespace vorlen {

std::filesystem::path MeasureFolderName(const std::filesystem::path& process) {
  // The pictures' rule on the process name with " measurements" after its stem.
  std::filesystem::path named = process;
  named.replace_filename(process.stem().string() + " measurements" + process.extension().string());
  return OutputFolderName(named);
}

int RunMeasureCommand(const MeasureOptions& options, MessageLog& log) {
  const std::optional<MeasurementFormat> format = ParseMeasurementFormat(options.format);
  if (!format) {
    std::fprintf(stderr, "--format: expected csv or json, got \"%s\"\n", options.format.c_str());
    return kExitUsage;
  }
  const std::optional<ColorTable> colors = LoadColorsForCli();
  if (!colors) return kExitSystem;

  MeasurementObserver measurements(options.measurements, log);
  RunProcessOptions run_options;
  // The measurement file is checked against the process before the first step.
  run_options.setup_check = [&](const LayerStack& stack, MessageLog& check_log) {
    return measurements.Read(stack.process, check_log) && CheckDumpOutputsFit(stack, check_log) &&
           (!options.out || CheckOutFolder(*options.out, check_log));
  };
  // The values of a broken run are not written.
  const RunResult run =
      RunWithObservers(options.layout, options.process, *colors, run_options, {&measurements}, log,
                       options.overrides);
  if (run.outcome != RunOutcome::kCompleted) return RunExitCode(run.outcome);
  // The values of steps a stopped run never reached are not written.
  if (run.stopped) return kExitStopped;

  const std::filesystem::path wanted = options.out ? *options.out : MeasureFolderName(options.process);
  const std::optional<std::filesystem::path> made = MakeOutputFolder(options.out, wanted);
  if (!made) {
    log.AddLine(fmt::format("ERROR: Could not create output folder \"{}\"", wanted.string()));
    return kExitInputFault;
  }
  const std::filesystem::path& folder = *made;
  // A table that cannot be written is a fault of the outputs, as for every file.
  if (!measurements.Write(folder, *format, log)) return kExitInputFault;
  // A broken limit is the answer of a run that went well otherwise.
  const int code = RunExitCode(run);
  return code == kExitOk && measurements.Broken() ? kExitOutOfLimits : code;
}

}  // namespace vorlen
