// `vorlen section LAYOUT PROCESS --line X0,Y0,X1,Y1`: runs the process without pictures
// and writes a cross-section of the chosen steps along the line.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/message_log.h"
#include "base/new_folder.h"
#include "base/split_commas.h"
#include "base/step_file_name.h"
#include "commands.h"
#include "output_check.h"
#include "engine/layer_stack.h"
#include "engine/structure_snapshot.h"
#include "export/export_file.h"
#include "export/step_export.h"
#include "gds/gds_database.h"
#include "section/cut_line.h"
#include "section/layer_regions.h"
#include "section/section.h"
#include "section/section_drawing.h"
#include "run/run_process.h"
#include "run/step_observer.h"
#include "section_command.h"
#include "shell/image_export.h"

namespace vorlen {
namespace {

bool ParseNumber(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Takes the section of every chosen step as the run finishes it.
class SectionRun final : public StepObserver {
 public:
  explicit SectionRun(const ExportSteps& choice) : choice_(choice) {}

  // The clipped line and the number of steps, known once the structure is set up.
  void Prepare(const CutLine& line, std::size_t step_count) {
    line_ = line;
    step_count_ = step_count;
  }
  void StepDone(const StructureSnapshot& snapshot, const ProcessStep&) override {
    const std::int32_t number = snapshot.step_number;
    const bool wanted = choice_.last ? static_cast<std::size_t>(number) == step_count_
                                     : choice_.WantsAsItComes(number);
    if (!wanted) return;
    Taken& taken = sections_.emplace_back();
    taken.section = SampleSection(snapshot, line_);
    taken.regions = AllLayerRegions(taken.section);
    // The regions hold the exact layer ends: the step's arrays can go with the snapshot.
    for (SectionLayer& layer : taken.section.layers) {
      layer.bottom_heights.reset();
      layer.top_heights.reset();
    }
  }

  struct Taken {
    Section section;
    std::vector<std::vector<LayerRegion>> regions;
  };
  const std::vector<Taken>& sections() const { return sections_; }

 private:
  CutLine line_{};
  ExportSteps choice_;
  std::size_t step_count_ = 0;
  std::vector<Taken> sections_;
};

}  // namespace

std::optional<CutLine> ParseCutLine(const std::string& text) {
  const std::vector<std::string_view> pieces = SplitCommas(text);
  if (pieces.size() != 4) return std::nullopt;
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!ParseNumber(pieces[i], v[i])) return std::nullopt;
  }
  return CutLine{v[0], v[1], v[2], v[3]};
}

std::filesystem::path SectionFolderName(const std::filesystem::path& process) {
  // The pictures' rule on a process name with " section" after its stem, so that the
  // folder reads "cmos section 2024-05-01 13-45-10".
  std::filesystem::path named = process;
  named.replace_filename(process.stem().string() + " section" + process.extension().string());
  return OutputFolderName(named);
}

int RunSectionCommand(const SectionOptions& options, MessageLog& log) {
  const std::optional<CutLine> line = ParseCutLine(options.line);
  if (!line) {
    std::fprintf(stderr, "--line: expected X0,Y0,X1,Y1 in micrometres, got \"%s\"\n",
                 options.line.c_str());
    return kExitUsage;
  }
  // The steps are chosen as for the exports.
  const std::optional<ExportSteps> choice = ParseExportSteps(options.steps);
  if (!choice) {
    std::fprintf(stderr, "--steps: expected all, last or step numbers K[,K...], got \"%s\"\n",
                 options.steps.c_str());
    return kExitUsage;
  }
  const std::optional<SectionFormat> format = ParseSectionFormat(options.format);
  if (!format) {
    std::fprintf(stderr, "--format: expected svg, png, pdf or csv, got \"%s\"\n",
                 options.format.c_str());
    return kExitUsage;
  }
  const std::optional<ColorTable> colors = LoadColorsForCli();
  if (!colors) return kExitSystem;
  if (line->x0 == line->x1 && line->y0 == line->y1) {
    log.AddLine("ERROR: The cut line has no length");
    return kExitInputFault;
  }

  // The run is the Run command's, without pictures; the line and the steps are checked
  // against the new structure before its first step.
  SectionRun sections(*choice);
  RunProcessOptions run_options;
  run_options.setup_check = [&](const LayerStack& stack, MessageLog& check_log) {
    const ClippedCut clipped = ClipCutLine(stack.grid, *line);
    if (clipped.fit == CutFit::kOutside) {
      check_log.AddLine(fmt::format(
          "ERROR: The cut line from ({}, {}) um to ({}, {}) um does not cross the window", line->x0,
          line->y0, line->x1, line->y1));
      return false;
    }
    if (clipped.fit == CutFit::kClipped)
      check_log.AddLine("WARNING: The cut line was clipped to the window");
    const std::size_t step_count = stack.process.steps.size();
    for (const std::int32_t number : choice->numbers) {
      if (static_cast<std::size_t>(number) > step_count) {
        check_log.AddLine(fmt::format("ERROR: There is no step {}: the process has {} steps",
                                      number, step_count));
        return false;
      }
    }
    sections.Prepare(clipped.line, step_count);
    // The folder is made last: a refusal for its size leaves nothing behind.
    return CheckSectionOutputsFit(*format, *choice, clipped.line, stack,
                                  options.out ? *options.out : SectionFolderName(options.process),
                                  check_log) &&
           (!options.out || CheckOutFolder(*options.out, check_log));
  };
  const RunResult run =
      RunWithObservers(options.layout, options.process, *colors, run_options, {&sections}, log,
                       options.overrides);
  // The sections of a broken run are not written.
  if (run.outcome != RunOutcome::kCompleted) return RunExitCode(run.outcome);

  const std::filesystem::path wanted = options.out ? *options.out : SectionFolderName(options.process);
  log.Clear();
  log.AddLine("--- Handling \"Save sections\" command ---");
  const std::optional<std::filesystem::path> made = MakeOutputFolder(options.out, wanted);
  if (!made) {
    log.AddLine(fmt::format("ERROR: Could not create output folder \"{}\"", wanted.string()));
    return kExitInputFault;
  }
  const std::filesystem::path& folder = *made;
  std::size_t saved = 0;
  for (const auto& [section, regions] : sections.sections()) {
    const std::filesystem::path file =
        folder / StepFileName(section.step_number, section.title, SectionExtension(*format));
    if (WriteSectionFile(section, regions, *format, file, options.zscale)) {
      ++saved;
    } else {
      log.AddLine(fmt::format("ERROR: Could not write the section {}", file.string()));
    }
  }
  log.AddLine(fmt::format("{} section{} saved to folder \"{}\"", saved, saved == 1 ? "" : "s",
                          folder.string()));
  if (saved != sections.sections().size()) return kExitInputFault;
  // The sections of the steps a stopped run reached are written, and it says it stopped.
  return run.stopped ? kExitStopped : RunExitCode(run);
}

}  // namespace vorlen
