/*
 * Reads the lines of the step commands, each into one fresh ProcessStep. Every reader checks the
 * line's arguments against its command's table, reads and judges the values row by row, and
 * composes the step's title. The readers depend on each other through the ProcessReaderState:
 * coatings and depositions register materials that later etches and releases find by type, photo
 * and strip take turns through one flag, and name sets catch repeated names. A fault is reported
 * and the reading goes on, so the state is updated even by faulty lines.
 */
#include "process/step_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "process/argument_table.h"
#include "process/color_table.h"
#include "process/process_arguments.h"

namespace vorlen {

namespace {

// Call this before AddMaterial enters the name, or every material would clash with itself.
void CheckMaterialName(ProcessReaderState& state, const std::string& name) {
  if (state.material_names.contains(name)) {
    ReportProcessError(state, "Material %s in -name argument already defined. Choose another name.",
                       name.c_str());
  }
}

// -color R G B PERCENT wins over -scolor NAME; without either the colour stays black.
void ReadColor(ProcessReaderState& state, std::string_view line, ProcessStep& step,
               const CommandTable& table) {
  if (HasArgument(line, "-color")) {
    const ArgumentScope scope(state, "-color");
    std::array<std::int32_t, 4> v{};
    ReadIntArguments(state, line, "-color", v);
    // The colour is still computed after this fault, which is harmless to the result because the
    // error flag makes the whole reading fail.
    if (v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 100) {
      // The row's text is passed as an argument of "%s" and not as the format, so a percent sign
      // in it is printed as it stands.
      ReportProcessError(state, "%s", std::string(Row(table, "-color").fault).c_str());
    }
    const float percent = static_cast<float>(v[3]);
    // 25500 is 255 times 100, so one division handles both the channel and the percentage: 255 at
    // 100 percent gives 1.0, and 200 at 50 percent gives about 0.39.
    for (int i = 0; i < 3; ++i) step.color[i] = static_cast<float>(v[i]) * percent / 25500.0f;
  } else if (HasArgument(line, "-scolor")) {
    const ArgumentScope scope(state, "-scolor");
    const std::string name = ReadStringArgument(state, line, "-scolor");
    if (const ColorEntry* entry = state.colors->Find(name)) {
      step.color[0] = static_cast<float>(entry->red) / 255.0f;
      step.color[1] = static_cast<float>(entry->green) / 255.0f;
      step.color[2] = static_cast<float>(entry->blue) / 255.0f;
    } else {
      ReportProcessError(state, "%s", std::string(Row(table, "-scolor").fault).c_str());
    }
  } else {
    ReportProcessError(state, "Missing -color or -scolor argument");
  }
}

// The scope makes a fault found while reading count against this argument, so that it names the
// override if one supplied the value. It ends on return; a caller that judges the string further
// has to open its own.
std::string ReadStringRow(ProcessReaderState& state, std::string_view line,
                          const ArgumentRow& row) {
  const ArgumentScope scope(state, row.name);
  return ReadStringArgument(state, line, row.name);
}

// The material a coating or deposition lays down, and its thickness in nm as given.
void ReadMaterial(ProcessReaderState& state, std::string_view line, ProcessStep& step,
                  const CommandTable& table) {
  step.material = ReadStringRow(state, line, Row(table, "-name"));
  {
    const ArgumentScope scope(state, "-name");
    CheckMaterialName(state, step.material);
  }
  step.material_type = ReadStringRow(state, line, Row(table, "-type"));
  // Not scaled yet: ReadCoating and ReadDeposition do that after the other arguments.
  step.thickness = ReadDecimalRow(state, line, Row(table, "-thickness"));
}

// -mask_id L (every datatype of layer L) or L/D (datatype D only).
void ReadMaskId(ProcessReaderState& state, std::string_view line, const ArgumentRow& row,
                ProcessStep& step) {
  const ArgumentScope scope(state, row.name);
  // Stands unless a datatype is read without a fault of form, so a plain layer number selects all
  // datatypes.
  step.mask_datatype = ProcessStep::kAnyDatatype;
  const auto pos = FindArgument(line, row.name);
  const std::vector<std::string_view> tokens =
      pos ? SplitAtSpaces(line.substr(*pos)) : std::vector<std::string_view>{};
  // The first token is the argument's own name and the second its value. A missing argument or
  // value gives no slash, and the plain integer path below deals with it.
  const std::size_t slash = tokens.size() > 1 ? tokens[1].find('/') : std::string_view::npos;
  if (slash == std::string_view::npos) {
    step.mask_id = static_cast<std::uint32_t>(JudgeRow(state, row, ReadIntArgument(state, line, row.name)));
    return;
  }
  // Both parts follow the rules of one integer value.
  auto part = [](std::string_view digits) -> std::optional<std::int64_t> {
    // Ten digits make at most 9999999999, which fits 64 bits, so the sum below cannot overflow;
    // the 32-bit limit is tested afterwards. Leading zeros count towards the ten.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  // The split is at the first slash: "5/2" gives layer 5 and datatype 2, while "5/" leaves an
  // empty part and "5/2/1" a part that is not all digits, and both are faults.
  const auto layer = part(tokens[1].substr(0, slash));
  const auto datatype = part(tokens[1].substr(slash + 1));
  // A malformed value leaves layer 0 with any datatype in the step.
  step.mask_id = 0;
  if (!layer || !datatype || *layer > std::numeric_limits<std::int32_t>::max() ||
      *datatype > std::numeric_limits<std::int32_t>::max()) {
    ReportProcessError(state, "Non integer value or values found reading argument %s",
                       std::string(row.name).c_str());
    return;
  }
  // One range serves for both numbers, so the row handed in must have one. Values outside it are
  // reported but still stored.
  if (!row.accepted->Contains(static_cast<double>(*layer)) ||
      !row.accepted->Contains(static_cast<double>(*datatype))) {
    ReportProcessError(state, "%s", std::string(row.fault).c_str());
  }
  step.mask_id = static_cast<std::uint32_t>(*layer);
  step.mask_datatype = static_cast<std::int32_t>(*datatype);
}

}  // namespace

// The material is registered only after its name has been checked and all values read, so from the
// next line on an etch can target it.
void ReadCoating(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  const CommandTable& table = Table("coating");
  step.kind = StepType::Coating;
  CheckArguments(state, line, table);
  ReadMaterial(state, line, step, table);
  step.dop = ReadDecimalRow(state, line, Row(table, "-dop"));
  ReadColor(state, line, step, table);
  step.alpha = ReadDecimalRow(state, line, Row(table, "-alpha"));
  step.thickness = ScaleRow(state, Row(table, "-thickness"), step.thickness);
  // Tested on the scaled value. The scope is opened again because the one used for reading the
  // thickness has closed; a thickness of zero passes this test.
  if (step.thickness < 0.0f) {
    const ArgumentScope scope(state, "-thickness");
    ReportProcessError(state, "Invalid -thickness argument: Thickness cannot be negative.");
  }
  // Done even after a fault on this line, so that etches naming the type do not add "undefined"
  // faults that only follow from this one.
  state.AddMaterial(step.material, step.material_type);
  step.legend_name = step.material;
  step.title = fmt::format("{} coating", step.material);
}

// Goes the same way as ReadCoating, with -sc read in place of -dop, and its material joins the
// same tables, so a name may not be shared between a coating and a deposition.
void ReadDeposition(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  const CommandTable& table = Table("deposition");
  step.kind = StepType::Deposition;
  CheckArguments(state, line, table);
  ReadMaterial(state, line, step, table);
  step.step_coverage = ReadDecimalRow(state, line, Row(table, "-sc"));
  ReadColor(state, line, step, table);
  step.alpha = ReadDecimalRow(state, line, Row(table, "-alpha"));
  step.thickness = ScaleRow(state, Row(table, "-thickness"), step.thickness);
  state.AddMaterial(step.material, step.material_type);
  step.legend_name = step.material;
  step.title = fmt::format("{} deposition", step.material);
}

// Unlike coatings and depositions, a photo step adds nothing to the material tables that
// ReadTargets searches. Its colour is fixed here and not read from the line.
void ReadPhoto(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  const CommandTable& table = Table("photo");
  step.kind = StepType::Photo;
  CheckArguments(state, line, table);
  if (!state.photo_allowed) {
    ReportProcessError(state, "photo command not allowed if no preceding strip command");
  }
  // Set even after the fault above, so in the order photo, photo, strip only the second photo is
  // reported and the strip is accepted.
  state.photo_allowed = false;
  step.material = "PR";
  step.photo_name = ReadStringRow(state, line, Row(table, "-name"));
  ReadMaskId(state, line, Row(table, "-mask_id"), step);
  // Any value other than 0 counts as a dark mask; the judging of the number is left to the row.
  step.dark_mask = ReadIntegerRow(state, line, Row(table, "-type")) != 0;
  const ArgumentRow& res = Row(table, "-res");
  step.resolution = ScaleRow(state, res, ReadDecimalRow(state, line, res));
  const ArgumentRow& thickness = Row(table, "-thickness");
  step.thickness = ScaleRow(state, thickness, ReadDecimalRow(state, line, thickness));
  step.taper = static_cast<float>(ReadIntegerRow(state, line, Row(table, "-taper")));
  step.color[0] = 0.8f;
  step.color[1] = 0.8f;
  step.color[2] = 0.9f;
  step.alpha = 1.0f;
  step.legend_name = "PR";
  step.title = fmt::format("{} photo", step.photo_name);
}

// Targets are resolved while this line is read, so an etch acts only on materials of commands
// above it; a coating of the same type further down is not added later.
void ReadEtch(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  const CommandTable& table = Table("etch");
  step.kind = StepType::Etch;
  CheckArguments(state, line, table);
  step.step_name = ReadStringRow(state, line, Row(table, "-name"));
  const ArgumentRow& depth = Row(table, "-depth");
  step.depth = ScaleRow(state, depth, ReadDecimalRow(state, line, depth));
  // Etch, release and strip each keep their own set of names, so an etch and a release may share
  // one, but two etches may not. The check has to come before the insert at the end.
  if (state.etch_names.contains(step.step_name)) {
    const ArgumentScope scope(state, "-name");
    ReportProcessError(state, "Step name of etch process %s already exists",
                       step.step_name.c_str());
  }
  ReadTargets(state, line, step.targets);
  step.iso = ReadDecimalRow(state, line, Row(table, "-iso"));
  step.title = fmt::format("{} etching", step.step_name);
  state.etch_names.insert(step.step_name);
}

// Follows ReadEtch without a depth or -iso: a release has just its name and its targets.
void ReadRelease(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  const CommandTable& table = Table("release");
  step.kind = StepType::Release;
  CheckArguments(state, line, table);
  step.step_name = ReadStringRow(state, line, Row(table, "-name"));
  if (state.release_names.contains(step.step_name)) {
    const ArgumentScope scope(state, "-name");
    ReportProcessError(state, "Step name of release process %s already exists",
                       step.step_name.c_str());
  }
  ReadTargets(state, line, step.targets);
  step.title = fmt::format("{} release etch", step.step_name);
  state.release_names.insert(step.step_name);
}

void ReadStrip(ProcessReaderState& state, std::string_view line, ProcessStep& step) {
  const CommandTable& table = Table("strip");
  step.kind = StepType::Strip;
  // Judged before the argument check, unlike photo.
  if (state.photo_allowed) {
    ReportProcessError(state, "strip command not allowed if no prior photo process");
  }
  // Allows the next photo even when this strip was out of place, so one misplaced command does not
  // make the following photo a fault too.
  state.photo_allowed = true;
  CheckArguments(state, line, table);
  step.step_name = ReadStringRow(state, line, Row(table, "-name"));
  if (state.strip_names.contains(step.step_name)) {
    const ArgumentScope scope(state, "-name");
    ReportProcessError(state, "Step name of strip process %s already exists",
                       step.step_name.c_str());
  }
  step.title = fmt::format("{} photoresist strip", step.step_name);
  state.strip_names.insert(step.step_name);
}

// Turns the types named on the line into material names, using the materials registered so far.
// The list is ordered by the types as given and, within a type, by the order of the material
// commands: with A of type oxide, B of type metal and C of type oxide, "metal oxide" gives B, A,
// C.
void ReadTargets(ProcessReaderState& state, std::string_view line,
                 std::vector<std::string>& targets) {
  // Emptied first, so that after a missing or empty argument the step has no targets.
  targets.clear();
  const ArgumentScope scope(state, "-targets");
  const auto pos = FindArgument(line, "-targets");
  if (!pos) {
    ReportProcessError(state, "Argument -targets not found");
    return;
  }
  // The type tokens: those after the argument's own, up to the next argument name.
  const std::vector<std::string_view> tokens = SplitAtSpaces(line.substr(*pos));
  std::vector<std::string_view> types;
  // Ends at the first token with a leading hyphen, so a type whose name begins with one cannot be
  // given here.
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
    const auto found = state.materials_by_type.find(type_text);
    if (found == state.materials_by_type.end()) {
      ReportProcessError(state, "Target etch type %s is undefined", type_text.c_str());
      // The remaining types are still looked up, so one pass reports every undefined type on the
      // line.
      continue;
    }
    if (!types_done.insert(type).second) continue;
    for (const std::string& name : found->second) {
      // Catches a name entered more than once in the tables, which happens when a material is
      // redefined, since AddMaterial also takes names already reported as duplicates.
      if (names_listed.insert(name).second) targets.push_back(name);
    }
  }
}

}  // namespace vorlen
