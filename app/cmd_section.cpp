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
#include "commands.h"
#include "engine/layer_stack.h"
#include "engine/structure_snapshot.h"
#include "export/export_file.h"
#include "export/step_export.h"
#include "gds/gds_database.h"
#include "run_pictures.h"
#include "section/cut_line.h"
#include "section/section.h"
#include "section/section_drawing.h"
#include "section_command.h"
#include "shell/image_export.h"

namespace vorlen {
namespace {

// Splits at commas; every piece must be non-empty.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

bool ParseNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

Grid GridOfStack(const LayerStack& stack) {
  Grid grid;
  grid.grid_n = stack.grid_n;
  grid.grid_m = stack.grid_m;
  grid.spacing = stack.spacing;
  grid.grid_x0 = stack.grid_x0;
  grid.grid_y0 = stack.grid_y0;
  grid.grid_width = stack.grid_width;
  grid.grid_length = stack.grid_length;
  grid.margin_x = stack.margin_x;
  grid.margin_y = stack.margin_y;
  return grid;
}

// The step snapshot the sections are taken from: the live layers of the stack.
StructureSnapshot SnapshotOfStack(const LayerStack& stack, std::int32_t step_number,
                                  const std::string& title) {
  StructureSnapshot snapshot;
  snapshot.grid = GridOfStack(stack);
  snapshot.substrate_thickness = stack.substrate_thickness;
  snapshot.step_number = step_number;
  snapshot.title = title;
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    const Layer* layer = stack.layers[slot].get();
    if (layer == nullptr) continue;
    LayerSnapshot copy;
    copy.slot = static_cast<std::int32_t>(slot);
    copy.bottom = std::make_shared<const std::vector<float>>(layer->bottom);
    copy.top = std::make_shared<const std::vector<float>>(layer->top);
    copy.material = layer->material;
    copy.legend_name = layer->legend_name;
    copy.is_resist = layer->is_resist;
    std::copy(std::begin(layer->color), std::end(layer->color), copy.color);
    copy.alpha = layer->alpha;
    snapshot.layers.push_back(std::move(copy));
  }
  return snapshot;
}

// Takes the section of every chosen step as the run finishes it.
class SectionRun final : public PictureRun {
 public:
  SectionRun(const CutLine& line, const ExportSteps& choice, std::size_t step_count)
      : line_(line), choice_(choice), step_count_(step_count) {}

  void StepDone(LayerStack& stack, const ProcessStep& step) override {
    const auto number = static_cast<std::int32_t>(++done_);
    const bool wanted = choice_.last ? static_cast<std::size_t>(number) == step_count_
                                     : choice_.WantsAsItComes(number);
    if (!wanted) return;
    sections_.push_back(SampleSection(SnapshotOfStack(stack, number, step.title), line_));
  }
  int Save(const RunOptions&, MessageLog&) override { return kExitOk; }
  void Finish(LayerStack&) override {}

  const std::vector<Section>& sections() const { return sections_; }

 private:
  CutLine line_;
  ExportSteps choice_;
  std::size_t step_count_;
  std::size_t done_ = 0;
  std::vector<Section> sections_;
};

}  // namespace

std::optional<CutLine> ParseCutLine(const std::string& text) {
  const std::vector<std::string> pieces = SplitCommas(text);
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
  if (!LoadColorsForCli()) return kExitSystem;
  if (line->x0 == line->x1 && line->y0 == line->y1) {
    log.AddLine("ERROR: The cut line has no length");
    return kExitInputFault;
  }

  GdsDatabase database;
  if (!LoadLayoutForCli(options.layout, database, log)) return kExitInputFault;
  log.Clear();
  log.AddLine("--- Handling \"Run\" command ---");
  int code = kExitOk;
  std::unique_ptr<LayerStack> stack = SetUpStackForCli(options.process, database, log, code);
  if (!stack) return code;

  const ClippedCut clipped = ClipCutLine(GridOfStack(*stack), *line);
  if (clipped.fit == CutFit::kOutside) {
    log.AddLine(
        fmt::format("ERROR: The cut line from ({}, {}) um to ({}, {}) um does not cross the window",
                    line->x0, line->y0, line->x1, line->y1));
    return kExitInputFault;
  }
  if (clipped.fit == CutFit::kClipped)
    log.AddLine("WARNING: The cut line was clipped to the window");
  const std::size_t step_count = stack->steps.size();
  for (const std::int32_t number : choice->numbers) {
    if (static_cast<std::size_t>(number) > step_count) {
      log.AddLine(
          fmt::format("ERROR: There is no step {}: the process has {} steps", number, step_count));
      return kExitInputFault;
    }
  }

  log.AddLine("");
  log.AddLine("EXECUTING PROCESS STEPS");
  SectionRun sections(clipped.line, *choice, step_count);
  code = RunProcessSteps(*stack, log, &sections);
  if (code != kExitOk) return code;  // the sections of a broken run are not written

  const std::filesystem::path folder =
      options.out ? *options.out : SectionFolderName(options.process);
  log.Clear();
  log.AddLine("--- Handling \"Save sections\" command ---");
  std::error_code ec;
  const bool existed = std::filesystem::exists(folder, ec);
  if ((existed && !options.out) || (!existed && !std::filesystem::create_directories(folder, ec)) ||
      !std::filesystem::is_directory(folder, ec)) {
    log.AddLine(fmt::format("ERROR: Could not create output folder \"{}\"", folder.string()));
    return kExitInputFault;
  }
  bool all_saved = true;
  for (const Section& section : sections.sections()) {
    const std::filesystem::path file =
        folder / (SafeFileName(fmt::format("{:03d} {}", section.step_number, section.title)) +
                  std::string(SectionExtension(*format)));
    if (!WriteSectionFile(section, *format, file, options.zscale)) {
      log.AddLine(fmt::format("ERROR: Could not write the section {}", file.string()));
      all_saved = false;
    }
  }
  log.AddLine(fmt::format("{} sections saved to folder \"{}\"", sections.sections().size(),
                          folder.string()));
  return all_saved ? kExitOk : kExitInputFault;
}

}  // namespace vorlen
