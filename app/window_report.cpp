#include "window_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/new_folder.h"
#include "measure/measurement_observer.h"
#include "report/report_observer.h"
#include "report_output.h"

namespace vorlen {

std::optional<std::filesystem::path> WriteWindowReportInto(
    const RunController& controller, const std::optional<std::filesystem::path>& measurements,
    const std::filesystem::path& temporary, MessageLog& log) {
  const RunHistory& history = controller.history();
  const auto& snapshots = history.snapshots();
  if (!history.has_inputs() || controller.step_images().empty() || snapshots.empty() ||
      controller.stack() == nullptr) {
    log.AddLine("No run to report: run a process first");
    return std::nullopt;
  }
  const ProcessFile& process = history.process();
  ExportSteps shown;
  shown.all = false;
  // The browsed step in 3-D, when its structure is kept: a step the history's budget let
  // go of has none to show, and would give an empty view.
  if (controller.StepStructure(controller.current_image()) != nullptr) {
    shown.numbers = {controller.current_image() + 1};
  } else if (const std::string why = controller.NotKeptLine(controller.current_image()); !why.empty()) {
    log.AddLine(why);
  }
  ReportObserver report(shown, {});
  std::optional<MeasurementObserver> measured;
  if (measurements) {
    measured.emplace(*measurements, log);
    if (!measured->Read(process, log)) return std::nullopt;
  }
  const std::size_t step_count = std::min(controller.step_images().size(), process.steps.size());
  for (std::size_t i = 0; i < step_count; ++i) {
    // Kept steps may have their arrays packed: each is read whole through Shared.
    const auto step = history.Shared(static_cast<std::int32_t>(i) + 1);
    if (step) {
      report.StepDone(*step, process.steps[i]);
      if (measured) measured->StepDone(*step, process.steps[i]);
      continue;
    }
    // A step whose structure the history's budget let go of is listed with its picture,
    // without 3-D view or measurements.
    StructureSnapshot listed;
    listed.step_number = static_cast<std::int32_t>(i) + 1;
    listed.title = process.steps[i].title;
    report.StepDone(listed, process.steps[i]);
  }
  report.RunEnded(true);
  ReportInputs inputs;
  inputs.layout = controller.gds_path();
  inputs.process_path = controller.process_path();
  inputs.process = &process;
  inputs.grid = &controller.stack()->grid;
  inputs.report = &report;
  inputs.images = &controller.settled_images();  // every PNG there
  inputs.seconds = &controller.step_seconds();
  if (measured) inputs.measurements = measured->recorder();
  // A run with fewer pictures than steps was stopped or failed part way: the page says so.
  const bool failed = controller.outcome() == RunOutcome::kStepFailed;
  inputs.notice = RunNotice(!failed && step_count < process.steps.size(), failed, report, process.steps.size());
  const std::filesystem::path wanted =
      temporary / ("Vorlen " + controller.process_path().stem().string() + " report");
  const std::optional<std::filesystem::path> folder = MakeOutputFolder(std::nullopt, wanted);
  if (!folder) {
    log.AddLine(fmt::format("ERROR: Could not create output folder \"{}\"", wanted.string()));
    return std::nullopt;
  }
  if (!SaveReport(inputs, *folder, false, log)) return std::nullopt;
  return *folder / "index.html";
}

std::optional<std::filesystem::path> WriteWindowReport(
    const RunController& controller, const std::optional<std::filesystem::path>& measurements,
    MessageLog& log) {
  std::error_code ec;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (ec) {
    log.AddLine(fmt::format("ERROR: no temporary folder for the report: {}", ec.message()));
    return std::nullopt;
  }
  return WriteWindowReportInto(controller, measurements, temporary, log);
}

}  // namespace vorlen
