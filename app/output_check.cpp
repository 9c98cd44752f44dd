#include "output_check.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/message_log.h"
#include "base/new_folder.h"
#include "engine/layer_stack.h"
#include "render/picture_settings.h"
#include "render/camera.h"
#include "run/output_estimate.h"
#include "run/output_space.h"
#include "shell/image_export.h"

namespace vorlen {

bool CheckOutFolder(const std::filesystem::path& folder, MessageLog& log, bool export_wording) {
  std::string reason;
  if (MakeFolderWithParents(folder, &reason)) return true;
  log.AddLine(export_wording ? fmt::format("ERROR: could not write {}: {}", folder.string(), reason)
                             : fmt::format("ERROR: Could not create output folder \"{}\": {}",
                                           folder.string(), reason));
  return false;
}


namespace {

// Each step's chosen or not, as the exports and sections pick them.
std::vector<bool> ChosenSteps(const ExportSteps& choice, std::size_t count) {
  std::vector<bool> chosen(count, choice.all && !choice.last);
  if (choice.last && count > 0) chosen.back() = true;
  for (const std::int32_t number : choice.numbers) {
    if (number >= 1 && static_cast<std::size_t>(number) <= count) chosen[static_cast<std::size_t>(number) - 1] = true;
  }
  return chosen;
}

// The height of each step's picture when the structure has grown by every film laid down
// so far (the camera frames the highest cover, and an etch only lowers it), with a legend
// row for each layer it can hold.
std::vector<std::int32_t> PictureHeights(const ProcessFile& process, const PictureSettings& picture) {
  // The substrate step's thickness: a twentieth of the window's width.
  const double substrate = 0.05 * static_cast<double>(process.window_dx);
  const std::vector<std::int32_t> layers = MostLayersAfterSteps(process.steps);
  std::vector<std::int32_t> heights;
  double highest = 0.0;
  for (std::size_t k = 0; k < process.steps.size(); ++k) {
    const ProcessStep& step = process.steps[k];
    if (step.kind == StepType::Substrate) highest += substrate;
    if (step.kind == StepType::Deposition || step.kind == StepType::Coating || step.kind == StepType::Photo)
      highest += std::max(0.0, static_cast<double>(step.thickness));
    Camera camera;
    if (picture.view) {
      camera = BuildCamera(ViewCameraParams(process.window_dx, process.window_dy, highest,
                                            process.camera_angle, *picture.view));
    } else {
      camera = SetupCamera(process.window_dx, process.window_dy, highest, process.camera_angle);
    }
    heights.push_back(PictureHeight(picture.width, camera.aspect, process.show_legend != 0.0f, layers[k]));
  }
  return heights;
}

OutputPlan PlanOf(const Grid& grid, const ProcessFile& process) {
  OutputPlan plan;
  plan.grid_nodes = static_cast<std::int64_t>(grid.grid_n) * grid.grid_m;
  plan.window_n = grid.grid_n - 2 * static_cast<std::int64_t>(grid.MarginNodesX());
  plan.window_m = grid.grid_m - 2 * static_cast<std::int64_t>(grid.MarginNodesY());
  plan.steps = process.steps;
  return plan;
}
OutputPlan PlanOf(const LayerStack& stack) { return PlanOf(stack.grid, stack.process); }

// The dump's share goes to its own folder (the working directory).
std::vector<OutputDestination> WithDump(std::vector<OutputDestination> destinations,
                                        const OutputEstimate& estimate) {
  destinations.push_back({".", estimate.dump});
  return destinations;
}

PictureOutput PicturesOf(const ProcessFile& process, const PictureSettings& picture, bool png) {
  PictureOutput out;
  out.format = png ? PictureFile::kPng : PictureFile::kBmp;
  out.width = picture.width;
  out.heights = PictureHeights(process, picture);
  return out;
}

// A folder beside the process file lands on its disk.
std::filesystem::path BesideProcess(const std::filesystem::path& process) {
  const std::filesystem::path beside = process.parent_path();
  return beside.empty() ? std::filesystem::path(".") : beside;
}

SectionFile SectionFileOf(SectionFormat format) {
  switch (format) {
    case SectionFormat::kSvg: return SectionFile::kSvg;
    case SectionFormat::kPng: return SectionFile::kPng;
    case SectionFormat::kPdf: return SectionFile::kPdf;
    case SectionFormat::kCsv: return SectionFile::kCsv;
  }
  return SectionFile::kSvg;
}

// Samples of a clipped line: no farther apart than the grid spacing, both ends included.
std::int64_t SamplesAlong(const CutLine& line, const Grid& grid) {
  const double spacing = static_cast<double>(grid.spacing);
  return spacing > 0.0 ? static_cast<std::int64_t>(std::ceil(line.Length() / spacing)) + 2 : 2;
}

// What a report folder holds: the PNG pictures of every step, the chosen steps in 3-D as
// simplified solids (deflated in the page: their size at most) and each line's SVG section
// of them. The dumps are the run's, not the report's.
OutputEstimate ReportEstimate(OutputPlan plan, const std::optional<PictureOutput>& pictures,
                              const std::vector<bool>& chosen, const std::vector<CutLine>& lines,
                              const Grid& grid) {
  plan.pictures = pictures;
  if (plan.pictures) plan.pictures->format = PictureFile::kPng;
  plan.exports = ExportOutput{true, false, false, true};
  plan.export_steps = chosen;
  std::int64_t samples = 0;
  for (const CutLine& line : lines) samples = std::max(samples, SamplesAlong(line, grid));
  if (!lines.empty()) {
    plan.sections = SectionOutput{SectionFile::kSvg, samples};
    plan.section_steps = chosen;
  }
  OutputEstimate estimate = EstimateOutputBytes(plan);
  // Each line cuts every chosen step (the estimate was of the longest one).
  estimate.sections *= static_cast<double>(lines.size());
  estimate.dump = 0.0;
  return estimate;
}

OutputEstimate& operator+=(OutputEstimate& to, const OutputEstimate& more) {
  to.pictures += more.pictures;
  to.exports += more.exports;
  to.sections += more.sections;
  to.dump += more.dump;
  return to;
}

double FilesBytes(const OutputEstimate& estimate) { return estimate.Total() - estimate.dump; }

}  // namespace

bool CheckRunOutputsFit(const RunOptions& options, bool pictures, const LayerStack& stack,
                        std::size_t first_step, MessageLog& log) {
  OutputPlan plan = PlanOf(stack);
  plan.first_step = first_step;
  const std::size_t count = plan.steps.size();
  if (pictures) {
    plan.pictures = PicturesOf(stack.process, options.picture,
                               ParseImageFormat(options.format) == ImageFormat::kPng);
  }
  if (options.export_dir) {
    const ExportFormats formats = ParseExportFormats(options.export_format).value_or(ExportFormats{true});
    ExportOutput out;
    out.glb = formats.glb;
    out.stl = formats.stl;
    out.vti = formats.vti;
    out.simplified = ParseExportMesh(options.export_mesh) == ExportMesh::kSimplified;
    plan.exports = out;
    plan.export_steps = ChosenSteps(ParseExportSteps(options.export_steps).value_or(ExportSteps{}), count);
  }
  OutputEstimate estimate = EstimateOutputBytes(plan);
  std::vector<OutputDestination> destinations;
  if (pictures) {
    // Without --out the pictures go into a new folder beside the process file.
    destinations.push_back({options.out ? *options.out : BesideProcess(options.process), estimate.pictures});
  }
  if (options.export_dir) destinations.push_back({*options.export_dir, estimate.exports});
  if (options.report_dir) {
    // The report of the last step, with its own PNG copy of every picture the run takes
    // (from the same first step: a re-run's report replaces the pictures of the steps kept).
    OutputPlan report_plan = PlanOf(stack);
    report_plan.first_step = first_step;
    std::vector<bool> last(count, false);
    if (count > 0) last.back() = true;
    const OutputEstimate report = ReportEstimate(report_plan, plan.pictures, last, {}, stack.grid);
    destinations.push_back({*options.report_dir, FilesBytes(report)});
    estimate += report;
  }
  return CheckOutputsFit(estimate, WithDump(std::move(destinations), estimate), log);
}

bool CheckSectionOutputsFit(SectionFormat format, const ExportSteps& steps, const CutLine& line,
                            const LayerStack& stack, const std::filesystem::path& folder,
                            MessageLog& log) {
  OutputPlan plan = PlanOf(stack);
  SectionOutput out;
  out.format = SectionFileOf(format);
  out.samples = SamplesAlong(line, stack.grid);
  plan.sections = out;
  plan.section_steps = ChosenSteps(steps, plan.steps.size());
  const OutputEstimate estimate = EstimateOutputBytes(plan);
  return CheckOutputsFit(estimate, WithDump({{folder, estimate.sections}}, estimate), log);
}

bool CheckDumpOutputsFit(const LayerStack& stack, MessageLog& log) {
  const OutputEstimate estimate = EstimateOutputBytes(PlanOf(stack));
  return CheckOutputsFit(estimate, WithDump({}, estimate), log);
}

bool CheckReportOutputsFit(const ReportOptions& options, const ExportSteps& steps,
                           const std::vector<CutLine>& lines, bool pictures, const LayerStack& stack,
                           MessageLog& log) {
  const OutputPlan plan = PlanOf(stack);
  std::optional<PictureOutput> drawn;
  if (pictures) drawn = PicturesOf(stack.process, options.picture, true);
  OutputEstimate estimate =
      ReportEstimate(plan, drawn, ChosenSteps(steps, plan.steps.size()), lines, stack.grid);
  estimate.dump = EstimateOutputBytes(plan).dump;
  const std::filesystem::path folder = options.out ? *options.out : BesideProcess(options.process);
  return CheckOutputsFit(estimate, WithDump({{folder, FilesBytes(estimate)}}, estimate), log);
}

bool CheckSweepOutputsFit(const PreparedSweep& sweep, const std::vector<ScheduledVariant>& order,
                          const SweepOutputs& outputs, const std::filesystem::path& folder,
                          MessageLog& log) {
  // Every variant's folder holds all its files: those of the steps it shares with the
  // variant it went on from are copied, not linked. Its dumps go there too.
  OutputEstimate estimate;
  for (const ScheduledVariant& entry : order) {
    const ProcessFile& process = sweep.processes[entry.variant];
    OutputPlan plan = PlanOf(LayGrid(process), process);
    if (outputs.pictures) {
      PictureOutput drawn = PicturesOf(process, PictureSettings{}, true);
      drawn.last_only = !outputs.all_pictures;
      plan.pictures = std::move(drawn);
    }
    if (outputs.exports) {
      plan.exports = ExportOutput{outputs.exports->glb, outputs.exports->stl, outputs.exports->vti, false};
      plan.export_steps = ChosenSteps(outputs.export_steps, plan.steps.size());
    }
    estimate += EstimateOutputBytes(plan);
  }
  return CheckOutputsFit(estimate, {{folder, estimate.Total()}}, log);
}

}  // namespace vorlen
