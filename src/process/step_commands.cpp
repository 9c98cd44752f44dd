/*
 * Turns one command line into one step, largely by one pattern: set the kind, call CheckArguments
 * with the command's own list, read each value and judge its range, then enter the result into the
 * shared ProcessReaderState. A fault does not end a command, so the later arguments are still read
 * and the state is still updated; only ReadTargets returns early. Coatings and depositions fill
 * the material table that ReadTargets searches for etches and releases, so the order of the lines
 * in the file matters. Photo and strip pass the turn to each other through photo_allowed.
 */
#include "process/step_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include <fmt/format.h>

#include "process/color_table.h"
#include "process/process_arguments.h"

namespace vorlen {

namespace {

// Has to run before AddMaterial enters the same name, or every material would clash with itself.
// It only reports: both callers add a duplicate to the table all the same.
void CheckMaterialName(ProcessReaderState& state, const std::string& name) {
  if (state.material_names.contains(name)) {
    ReportProcessError(state, "Material %s in -name argument already defined. Choose another name.",
                       name.c_str());
  }
}

// -color R G B PERCENT wins over -scolor NAME; without either the colour stays black.
void ReadColor(ProcessReaderState& state, std::string_view line, ProcessStep& step,
               const char* unknown_name_message) {
  if (HasArgument(line, "-color")) {
    std::array<std::int32_t, 4> v{};
    ReadIntArguments(state, line, "-color", v);
    if (v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 100) {
      ReportProcessError(state, "Invalid value(s) in -color argument");
    }
    const float percent = static_cast<float>(v[3]);
    // The divisor is 255 times 100, so a full channel at 100 percent gives 1.0, and 128 at 50
    // percent gives 128 * 50 / 25500, about 0.25. Values reported as too large are scaled all the
    // same.
    for (int i = 0; i < 3; ++i) step.color[i] = static_cast<float>(v[i]) * percent / 25500.0f;
  } else if (HasArgument(line, "-scolor")) {
    const std::string name = ReadStringArgument(state, line, "-scolor");
    if (const ColorEntry* entry = FindColor(name)) {
      step.color[0] = static_cast<float>(entry->red) / 255.0f;
      step.color[1] = static_cast<float>(entry->green) / 255.0f;
      step.color[2] = static_cast<float>(entry->blue) / 255.0f;
    } else {
      ReportProcessError(state, "%s", unknown_name_message);
    }
  } else {
    ReportProcessError(state, "Missing -color or -scolor argument");
  }
}

void ReadAlpha(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  // The default goes in first, so a line without -alpha passes the range check below. Both 0.0 and
  // 1.0 are accepted.
  step.alpha = 1.0f;
  if (HasArgument(line, "-alpha")) step.alpha = ReadDecimalArgument(state, line, "-alpha");
  if (step.alpha < 0.0f || step.alpha > 1.0f) ReportProcessError(state, "Invalid -alpha argument");
}

// The material a coating or deposition lays down, and its thickness in nm as given.
void ReadMaterial(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  step.material = ReadStringArgument(state, line, "-name");
  CheckMaterialName(state, step.material);
  step.material_type = ReadStringArgument(state, line, "-type");
  step.thickness = ReadDecimalArgument(state, line, "-thickness");
  // The negated comparison also catches NaN, which a test for <= 0 would let through. The value is
  // still in nm here; each caller divides it by 1000 afterwards, and must do so exactly once.
  if (!(step.thickness > 0.0f)) {
    ReportProcessError(state, "Invalid -thickness argument: Thickness needs to be positive.");
  }
}

}  // namespace

void ReadCoating(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  step.kind = StepType::Coating;
  CheckArguments(state, line, kCoatingArguments);
  ReadMaterial(state, line, step);
  step.dop = 1.0f;
  if (HasArgument(line, "-dop")) step.dop = ReadDecimalArgument(state, line, "-dop");
  if (step.dop < 0.0f || step.dop > 1.0f) ReportProcessError(state, "Invalid -dop argument");
  ReadColor(state, line, step, "Color name is unrecognized");
  ReadAlpha(state, line, step);
  step.thickness /= 1000.0f;
  if (step.thickness < 0.0f) {
    ReportProcessError(state, "Invalid -thickness argument: Thickness cannot be negative.");
  }
  // Reached even after faults, so that a later -targets with this type finds the material instead
  // of reporting a follow-on fault. From here on the name counts as taken.
  state.AddMaterial(step.material, step.material_type);
  step.legend_name = step.material;
  step.title = fmt::format("{} coating", step.material);
}

void ReadDeposition(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  step.kind = StepType::Deposition;
  CheckArguments(state, line, kDepositionArguments);
  ReadMaterial(state, line, step);
  step.step_coverage = 0.0f;
  if (HasArgument(line, "-sc")) step.step_coverage = ReadDecimalArgument(state, line, "-sc");
  // Runs before the upper check and without a message: an omitted -sc (0.0 from above) and a given
  // 0.05 both end as 0.1, while 1.0 is kept as it is.
  if (step.step_coverage < 0.1f) step.step_coverage = 0.1f;
  if (step.step_coverage > 1.0f) {
    ReportProcessError(state, "Invalid -sc argument: step coverage need to be between 0.0 and 1.0");
  }
  ReadColor(state, line, step, "Color name is not a recognized X11 color");
  ReadAlpha(state, line, step);
  step.thickness /= 1000.0f;
  state.AddMaterial(step.material, step.material_type);
  step.legend_name = step.material;
  step.title = fmt::format("{} deposition", step.material);
}

void ReadPhoto(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  step.kind = StepType::Photo;
  CheckArguments(state, line, kPhotoArguments);
  if (!state.photo_allowed) {
    ReportProcessError(state, "photo command not allowed if no preceding strip command");
  }
  // Cleared even when this photo came out of turn, so two photos in a row give one fault and the
  // strip after them is accepted.
  state.photo_allowed = false;
  step.material = "PR";
  step.photo_name = ReadStringArgument(state, line, "-name");
  const std::int32_t mask_id = ReadIntArgument(state, line, "-mask_id");
  if (mask_id > 65535) ReportProcessError(state, "Invalid -mask_id value");
  step.mask_id = static_cast<std::uint32_t>(mask_id);
  const std::int32_t type = ReadIntArgument(state, line, "-type");
  if (type > 1) {
    ReportProcessError(
        state, "Invalid -type argument: mask type needs to be  1 (dark type) or 0 (clear type)");
  }
  step.dark_mask = type != 0;
  step.resolution = ReadDecimalArgument(state, line, "-res");
  // The resolution is a lateral length and follows the file's unit setting: with use_nm 250
  // becomes 0.25, without it the number stays. The thickness below is divided by 1000 whatever the
  // setting.
  if (state.use_nm) step.resolution /= 1000.0f;
  if (step.resolution < 0.0f) {
    ReportProcessError(state, "Invalid -res argument: needs to be a positive decimal number or 0.0");
  }
  step.thickness = ReadDecimalArgument(state, line, "-thickness") / 1000.0f;
  if (!(step.thickness > 0.0f)) {
    ReportProcessError(state, "Invalid -thickness argument: Thickness needs to be positive.");
  }
  // In force when the line has no -taper; a given value is read as a whole number.
  step.taper = 60.0f;
  if (HasArgument(line, "-taper")) {
    step.taper = static_cast<float>(ReadIntArgument(state, line, "-taper"));
  }
  step.color[0] = 0.8f;
  step.color[1] = 0.8f;
  step.color[2] = 0.9f;
  step.alpha = 1.0f;
  step.legend_name = "PR";
  step.title = fmt::format("{} photo", step.photo_name);
}

void ReadEtch(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  step.kind = StepType::Etch;
  CheckArguments(state, line, kEtchArguments);
  step.step_name = ReadStringArgument(state, line, "-name");
  step.depth = ReadDecimalArgument(state, line, "-depth") / 1000.0f;
  if (step.depth < 0.0f) ReportProcessError(state, "Invalid -depth argument: Depth cannot be negative.");
  // Etches, releases and strips keep separate name sets, so an etch and a release may share a
  // name. The lookup must come before the insert at the end, or each etch would find itself.
  if (state.etch_names.contains(step.step_name)) {
    ReportProcessError(state, "Step name of etch process %s already exists",
                       step.step_name.c_str());
  }
  ReadTargets(state, line, step.targets);
  step.iso = ReadDecimalArgument(state, line, "-iso");
  if (step.iso < 0.0f || step.iso > 5.0f) {
    ReportProcessError(
        state, "The value of the -iso argument needs to be between 0.0 (anisotropic) and 5.0");
  }
  step.title = fmt::format("{} etching", step.step_name);
  state.etch_names.insert(step.step_name);
}

void ReadRelease(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  step.kind = StepType::Release;
  CheckArguments(state, line, kReleaseArguments);
  step.step_name = ReadStringArgument(state, line, "-name");
  if (state.release_names.contains(step.step_name)) {
    ReportProcessError(state, "Step name of release process %s already exists",
                       step.step_name.c_str());
  }
  ReadTargets(state, line, step.targets);
  step.title = fmt::format("{} release etch", step.step_name);
  state.release_names.insert(step.step_name);
}

void ReadStrip(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  step.kind = StepType::Strip;
  // Judged before the argument check, unlike photo.
  if (state.photo_allowed) {
    ReportProcessError(state, "strip command not allowed if no prior photo process");
  }
  // Set whether or not this strip was in turn, so a stray strip costs one fault and the next photo
  // is still allowed.
  state.photo_allowed = true;
  CheckArguments(state, line, kStripArguments);
  step.step_name = ReadStringArgument(state, line, "-name");
  if (state.strip_names.contains(step.step_name)) {
    ReportProcessError(state, "Step name of strip process %s already exists",
                       step.step_name.c_str());
  }
  step.title = fmt::format("{} photoresist strip", step.step_name);
  state.strip_names.insert(step.step_name);
}

void ReadTargets(ProcessReaderState& state, std::string_view line,
                 std::vector<std::string>& targets) {
  targets.clear();
  const auto pos = FindArgument(line, "-targets");
  if (!pos) {
    ReportProcessError(state, "Argument -targets not found");
    return;
  }
  // The type tokens: those after the argument's own, up to the next argument name.
  const std::vector<std::string_view> tokens = SplitAtSpaces(line.substr(*pos));
  std::vector<std::string_view> types;
  // Token 0 is the argument name itself, hence the start at 1. Any token with a leading '-' ends
  // the list, so a type name cannot begin with one.
  for (std::size_t i = 1; i < tokens.size() && tokens[i].front() != '-'; ++i) {
    types.push_back(tokens[i]);
  }
  if (types.empty()) {
    ReportProcessError(state,
                       "No targets found reading -targets argument: provide at least one target");
    return;
  }
  // Each material name is listed once: the etch selects layers by name, so a repeat
  // changes nothing but would let a short line (a type given hundreds of times over many
  // materials) grow the step list without bound.
  std::unordered_set<std::string_view> types_done;
  std::unordered_set<std::string_view> names_listed;
  for (const std::string_view type : types) {
    const std::string type_text(type);
    // Uses find rather than operator[], which would add an empty entry for an unknown type and
    // make its next lookup succeed.
    const auto found = state.materials_by_type.find(type_text);
    if (found == state.materials_by_type.end()) {
      ReportProcessError(state, "Target etch type %s is undefined", type_text.c_str());
      continue;
    }
    // Comes after the lookup, so an unknown type is reported each time it is listed, while a known
    // one is expanded once.
    if (!types_done.insert(type).second) continue;
    for (const std::string& name : found->second) {
      // Needed besides types_done because a duplicate material name can sit in the table twice.
      // With M1 and M2 of type metal and X1 of type oxide, "metal oxide metal" gives M1, M2, X1.
      // The views in names_listed point into the table, which must not change during this loop.
      if (names_listed.insert(name).second) targets.push_back(name);
    }
  }
}

}  // namespace vorlen
