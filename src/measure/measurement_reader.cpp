/*
 * Turns the lines of a measurement file into Measurement records, each checked against the process
 * it will be run on. LayersOf first condenses the process into the names, types, step count and
 * window that the checks need. Then ReadLines takes the text piece by piece, and
 * ReadMeasurementLine picks the command from a table and reads its arguments in turn. The helpers
 * share one ProcessReaderState, which carries the line number and the error flag. A fault doesn't
 * stop the pass, but once it ends the flag empties the output, so callers get either a full list
 * or none.
 */
#include "measure/measurement_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <span>
#include <string>
#include <unordered_set>

#include "base/split_commas.h"
#include "process/process_arguments.h"
#include "process/process_reader.h"
#include "process/text_lines.h"

namespace vorlen {
namespace {

// The arguments of each command; -steps, -min and -max are everyone's.
constexpr std::array<std::string_view, 6> kThicknessArguments = {"-name",  "-layer", "-at",
                                                                 "-steps", "-min",   "-max"};
// The same names as for thickness, but here -layer may be left out: ReadMeasurementLine then takes
// all layers.
constexpr std::array<std::string_view, 6> kHeightArguments = {"-name",  "-at",  "-layer",
                                                              "-steps", "-min", "-max"};
// There is no -layer in this list because a step always compares heights over all layers.
constexpr std::array<std::string_view, 6> kStepArguments = {"-name",  "-from", "-to",
                                                            "-steps", "-min",  "-max"};
// -z is the height, in micrometres, at which the width along the line is taken.
constexpr std::array<std::string_view, 7> kWidthArguments = {"-name",  "-layer", "-line", "-z",
                                                             "-steps", "-min",   "-max"};
// -lower and -upper each name a layer choice of their own, so this command has no -layer.
constexpr std::array<std::string_view, 7> kGapArguments = {"-name",  "-lower", "-upper", "-line",
                                                           "-steps", "-min",   "-max"};

// What the process makes: the legend names of its layers and the material types of its
// coatings and depositions (with the legend names of each).
struct ProcessLayers {
  // The names a plain layer argument may use, including those of the substrate and of photo steps.
  std::unordered_set<std::string> names;
  // What a "type:" argument is looked up in. Substrate and photo steps add nothing here, so they
  // can only be chosen by legend name.
  std::vector<std::pair<std::string, std::vector<std::string>>> types;
  // Also the highest number -steps accepts, since steps count from 1.
  std::int32_t step_count = 0;
  double x_min = 0.0, y_min = 0.0, x_max = 0.0, y_max = 0.0;  // the window
  double slack = 0.0;  // for the window's single-precision edges
};

// Walks the steps once and gathers what the argument checks need. Repeated names and types are
// merged, so a process that deposits the same layer ten times still gives one entry.
ProcessLayers LayersOf(const ProcessFile& process) {
  ProcessLayers made;
  made.step_count = static_cast<std::int32_t>(process.steps.size());
  for (const ProcessStep& step : process.steps) {
    switch (step.kind) {
      case StepType::Substrate:
        made.names.insert("SUBSTRATE");
        break;
      case StepType::Photo:
        // A photo step without a legend name goes by "PR", so a measurement can still name its
        // layer.
        made.names.insert(step.legend_name.empty() ? "PR" : step.legend_name);
        break;
      case StepType::Coating:
      case StepType::Deposition: {
        made.names.insert(step.legend_name);
        auto it = std::find_if(made.types.begin(), made.types.end(),
                               [&](const auto& t) { return t.first == step.material_type; });
        if (it == made.types.end()) {
          made.types.push_back({step.material_type, {}});
          // push_back may move the vector's storage, which would leave the old iterator dangling;
          // it is taken again before its use below.
          it = made.types.end() - 1;
        }
        // Each legend name is listed once per type: depositions A, B and A of one type give the
        // list A, B.
        if (std::find(it->second.begin(), it->second.end(), step.legend_name) == it->second.end()) {
          it->second.push_back(step.legend_name);
        }
        break;
      }
      // Other kinds of step add no layer name, though they still count in step_count and can be
      // measured after.
      default:
        break;
    }
  }
  made.x_min = process.window_x;
  made.y_min = process.window_y;
  // Widened to double before the addition, so that the sum isn't rounded to single precision once
  // more.
  made.x_max = static_cast<double>(process.window_x) + process.window_dx;
  made.y_max = static_cast<double>(process.window_y) + process.window_dy;
  // Grows with the longer side but never falls below 1e-5: a window of 50 by 20 um gets 5e-4 um,
  // one of 0.5 by 0.5 um gets 1e-5 um.
  made.slack = 1e-5 * std::max<double>({1.0, process.window_dx, process.window_dy});
  return made;
}

// A letter must follow the dash, which is what tells "-at" from the values "-1.5,2" and "-.5".
bool IsArgumentName(std::string_view token) {
  return token.size() >= 2 && token[0] == '-' &&
         ((token[1] >= 'a' && token[1] <= 'z') || (token[1] >= 'A' && token[1] <= 'Z'));
}

// The token after the argument `name`; empty (with the fault reported) when the argument
// is missing or has no value. A value that is the next argument's name counts as none,
// while a negative number ("-1.5,2") is a value.
std::string_view ValueOf(ProcessReaderState& state, std::string_view line, std::string_view name) {
  // A string_view need not end in a NUL, which the %s of the fault messages requires, hence the
  // copy.
  const std::string name_text(name);
  const auto pos = FindArgument(line, name);
  if (!pos) {
    ReportProcessError(state, "Argument %s not found", name_text.c_str());
    return {};
  }
  // The rest of the line starts at the argument's own name, so token 0 is the name and token 1 its
  // value.
  const std::vector<std::string_view> tokens = SplitAtSpaces(line.substr(*pos));
  if (tokens.size() < 2 || IsArgumentName(tokens[1])) {
    ReportProcessError(state, "No value found reading %s argument", name_text.c_str());
    return {};
  }
  return tokens[1];
}

// The whole text must be one finite number; fractions are welcome. from_chars takes no leading
// '+', so that is removed first. It stops at the first character that doesn't fit, so "1.5um" is
// caught by comparing ptr with the end, and it accepts "inf" and "nan", which isfinite turns away.
bool ParseWholeNumber(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(value);
}

// `count` numbers separated by commas after `name`. False after a reported fault.
bool ReadNumbers(ProcessReaderState& state, std::string_view line, std::string_view name,
                 std::size_t count, double* values) {
  const std::string_view value = ValueOf(state, line, name);
  if (value.empty()) return false;
  const std::vector<std::string_view> pieces = SplitCommas(value);
  // With the wrong number of pieces ok is false from the start and the loop never runs, so
  // pieces[i] stays in range.
  bool ok = pieces.size() == count;
  for (std::size_t i = 0; ok && i < count; ++i) ok = ParseWholeNumber(pieces[i], values[i]);
  if (!ok) {
    const char* shape = count == 1 ? "a number" : count == 2 ? "X,Y" : "X0,Y0,X1,Y1";
    ReportProcessError(state, "Argument %s needs %s in micrometres, got %s",
                       std::string(name).c_str(), shape, std::string(value).c_str());
    return false;
  }
  return true;
}

// A point of the measurement must lie in the window (edges included).
void CheckInWindow(ProcessReaderState& state, const ProcessLayers& made, std::string_view name,
                   double x, double y) {
  // With a window from 0 to 10 in x and y the slack is 1e-4, so x = 10.00005 passes and x = 10.001
  // is reported.
  const bool inside = x >= made.x_min - made.slack && x <= made.x_max + made.slack &&
                      y >= made.y_min - made.slack && y <= made.y_max + made.slack;
  if (inside) return;
  ReportProcessError(state, "Point %s,%s of argument %s lies outside the window (x %s to %s, y %s to %s um)",
                     fmt::format("{}", x).c_str(), fmt::format("{}", y).c_str(),
                     std::string(name).c_str(), fmt::format("{}", made.x_min).c_str(),
                     fmt::format("{}", made.x_max).c_str(), fmt::format("{}", made.y_min).c_str(),
                     fmt::format("{}", made.y_max).c_str());
}

// x and y are set only once both numbers have parsed. After a failed read they keep their values
// and the window check is skipped, so one bad argument isn't reported twice.
void ReadPoint(ProcessReaderState& state, const ProcessLayers& made, std::string_view line,
               std::string_view name, double& x, double& y) {
  double v[2] = {0.0, 0.0};
  if (!ReadNumbers(state, line, name, 2, v)) return;
  x = v[0];
  y = v[1];
  CheckInWindow(state, made, name, x, y);
}

// Both ends are checked even if the first lies outside, so a line can give a fault for each end.
void ReadLine(ProcessReaderState& state, const ProcessLayers& made, std::string_view line,
              Measurement& m) {
  double v[4] = {0.0, 0.0, 0.0, 0.0};
  if (!ReadNumbers(state, line, "-line", 4, v)) return;
  m.x0 = v[0];
  m.y0 = v[1];
  m.x1 = v[2];
  m.y1 = v[3];
  // The window is convex: a line with both ends inside lies inside.
  CheckInWindow(state, made, "-line", m.x0, m.y0);
  CheckInWindow(state, made, "-line", m.x1, m.y1);
  // An exact comparison: "1,2,1,2" is reported, while a very short line still counts as a line.
  if (m.x0 == m.x1 && m.y0 == m.y1) ReportProcessError(state, "The line of -line has no length");
}

// Resolves the argument to the legend names it stands for. On a fault the choice comes back with
// its text but no legend names; the error flag keeps it from being used.
LayerChoice ReadLayer(ProcessReaderState& state, const ProcessLayers& made, std::string_view line,
                      std::string_view name) {
  LayerChoice choice;
  choice.text = ReadStringArgument(state, line, name);
  // Empty text, or text starting with '-' as an argument name does, isn't looked up among the
  // layers.
  if (choice.text.empty() || choice.text.front() == '-') return choice;
  constexpr std::string_view kTypePrefix = "type:";
  // The prefix is tested before the plain names. If the process deposits A and B, both of type OX,
  // "type:OX" chooses both, while "A" chooses that name alone.
  if (choice.text.starts_with(kTypePrefix)) {
    const std::string type = choice.text.substr(kTypePrefix.size());
    const auto it = std::find_if(made.types.begin(), made.types.end(),
                                 [&](const auto& t) { return t.first == type; });
    if (it == made.types.end()) {
      ReportProcessError(state, "The process makes no layer of type %s", type.c_str());
    } else {
      choice.legend_names = it->second;
    }
  } else if (!made.names.contains(choice.text)) {
    ReportProcessError(state, "The process never makes a layer named %s", choice.text.c_str());
  } else {
    choice.legend_names.push_back(choice.text);
  }
  return choice;
}

// Leaves `steps` at its default, the last step, unless -steps asks for something else. The mode
// changes to a list only after every piece has parsed.
void ReadSteps(ProcessReaderState& state, const ProcessLayers& made, std::string_view line,
               MeasureSteps& steps) {
  if (!HasArgument(line, "-steps")) return;  // the last step
  const std::string_view value = ValueOf(state, line, "-steps");
  if (value.empty()) return;
  if (value == "last") return;
  if (value == "all") {
    steps.mode = MeasureSteps::Mode::kAll;
    return;
  }
  // The set sorts the numbers and drops repeats: "7,3,3" becomes 3, 7.
  std::set<std::int32_t> numbers;
  for (const std::string_view piece : SplitCommas(value)) {
    std::int32_t k = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), k);
    // Catches an empty piece, trailing characters as in "3x", and numbers too large for 32 bits,
    // which from_chars reports through ec.
    if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) {
      ReportProcessError(state, "Argument -steps needs all, last or step numbers K[,K...], got %s",
                         std::string(value).c_str());
      // The message quotes the whole value, so one report covers any further malformed pieces.
      return;
    }
    // Unlike a malformed piece, a number out of range doesn't end the loop: in a process of 5
    // steps, "6,9" reports both.
    if (k < 1 || k > made.step_count) {
      ReportProcessError(state, "The process has no step %d (its steps are 1 to %d)", k,
                         made.step_count);
    }
    numbers.insert(k);
  }
  steps.mode = MeasureSteps::Mode::kList;
  steps.list.assign(numbers.begin(), numbers.end());
}

// A limit that is absent or doesn't parse stays unset, and the order check runs only when both are
// set. Equal limits are allowed and ask for exactly that value.
void ReadLimits(ProcessReaderState& state, std::string_view line, Measurement& m) {
  double v = 0.0;
  if (HasArgument(line, "-min") && ReadNumbers(state, line, "-min", 1, &v)) m.min = v;
  if (HasArgument(line, "-max") && ReadNumbers(state, line, "-max", 1, &v)) m.max = v;
  if (m.min && m.max && *m.min > *m.max) {
    ReportProcessError(state, "The minimum %s is above the maximum %s",
                       fmt::format("{}", *m.min).c_str(), fmt::format("{}", *m.max).c_str());
  }
}

// The first word of the line, with spaces before it skipped. The result points into `line` and is
// empty for a blank one.
std::string_view CommandWord(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && IsSpace(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  return line.substr(start, end - start);
}

// Ties a command word to its kind and its argument list. The span only refers to the list, which
// must therefore have static storage as the arrays above do.
struct CommandEntry {
  std::string_view word;
  MeasureKind kind;
  std::span<const std::string_view> arguments;
};
// A new command needs a row here, with the array size raised, and a case in the switch of
// ReadMeasurementLine.
constexpr std::array<CommandEntry, 5> kCommands = {{
    {"thickness", MeasureKind::kThickness, kThicknessArguments},
    {"height", MeasureKind::kHeight, kHeightArguments},
    {"step", MeasureKind::kStep, kStepArguments},
    {"width", MeasureKind::kWidth, kWidthArguments},
    {"gap", MeasureKind::kGap, kGapArguments},
}};

// One line; its faults are reported and the measurement kept, as the process reader keeps
// a faulty step (the caller drops them all).
void ReadMeasurementLine(ProcessReaderState& state, const ProcessLayers& made,
                         std::string_view line, std::vector<Measurement>& out,
                         std::unordered_set<std::string>& names) {
  const std::string_view word = CommandWord(line);
  const auto entry = std::find_if(kCommands.begin(), kCommands.end(),
                                  [&](const CommandEntry& c) { return c.word == word; });
  if (entry == kCommands.end()) {
    ReportProcessError(state, "Unknown command %s", std::string(word).c_str());
    return;
  }
  CheckArguments(state, line, entry->arguments);
  Measurement m;
  m.kind = entry->kind;
  // The recorder compares this text across re-runs, so any edit of the line, even to a limit or a
  // space, makes the measurement count as changed.
  m.text = std::string(line);
  m.line_number = state.line_number;
  m.name = ReadStringArgument(state, line, "-name");
  // An empty name stays out of the set, so two lines without a name aren't also reported as
  // duplicates.
  if (!m.name.empty() && !names.insert(m.name).second) {
    ReportProcessError(state, "Duplicate measurement name %s", m.name.c_str());
  }
  switch (m.kind) {
    case MeasureKind::kThickness:
      m.layer = ReadLayer(state, made, line, "-layer");
      ReadPoint(state, made, line, "-at", m.x0, m.y0);
      break;
    case MeasureKind::kHeight:
      ReadPoint(state, made, line, "-at", m.x0, m.y0);
      // Only an absent -layer means all layers; one with a fault doesn't fall back to them.
      if (HasArgument(line, "-layer")) {
        m.layer = ReadLayer(state, made, line, "-layer");
      } else {
        m.layer.all = true;
      }
      break;
    case MeasureKind::kStep:
      m.layer.all = true;
      ReadPoint(state, made, line, "-from", m.x0, m.y0);
      ReadPoint(state, made, line, "-to", m.x1, m.y1);
      break;
    case MeasureKind::kWidth:
      m.layer = ReadLayer(state, made, line, "-layer");
      ReadLine(state, made, line, m);
      ReadNumbers(state, line, "-z", 1, &m.z);
      break;
    case MeasureKind::kGap:
      m.lower = ReadLayer(state, made, line, "-lower");
      m.upper = ReadLayer(state, made, line, "-upper");
      ReadLine(state, made, line, m);
      break;
  }
  ReadSteps(state, made, line, m.steps);
  ReadLimits(state, line, m);
  out.push_back(std::move(m));
}

// The shared pass behind both the text and the file reader. It returns 1 with `out` empty after
// any fault, else 0.
int ReadLines(std::vector<Measurement>& out, LinePieces& pieces, const ProcessFile& process,
              MessageLog& log) {
  out.clear();
  const ColorTable no_colors;  // measurement lines name no colour
  ProcessReaderState state(log, no_colors);
  const ProcessLayers made = LayersOf(process);
  std::unordered_set<std::string> names;
  std::string piece;
  while (pieces.Next(piece)) {
    // Counted before comments and blank lines are skipped, so those count towards the line number
    // in a fault message too.
    ++state.line_number;
    const std::string_view text = UpToNul(piece);
    if (IsCommentLine(text) || IsBlankLine(text)) continue;
    // The view points into `piece`, which the next round overwrites; the Measurement holds its own
    // copy of the text.
    ReadMeasurementLine(state, made, CutAtLineBreak(text), out, names);
  }
  // A read that broke off may have given only the first lines, so it counts as a fault even if
  // those were all correct.
  if (pieces.ReadFailed()) state.error = true;
  if (state.error) out.clear();
  return state.error ? 1 : 0;
}

}  // namespace

int ReadMeasurementText(std::vector<Measurement>& out, std::string_view text,
                        const ProcessFile& process, MessageLog& log) {
  LinePieces pieces(text);
  return ReadLines(out, pieces, process, log);
}

int ReadMeasurementFile(std::vector<Measurement>& out, const std::filesystem::path& path,
                        const ProcessFile& process, MessageLog& log) {
  // ReadLines empties `out` too, but isn't reached when the file fails to open.
  out.clear();
  const TextFile handle = OpenTextFile(path);
  if (!handle) {
    log.AddLine(fmt::format("Failed to open measurement file: {}", path.string()));
    return 1;
  }
  LinePieces pieces(handle.get());
  const int result = ReadLines(out, pieces, process, log);
  // ReadLines has already dropped the measurements in this case; this adds the line that says why.
  if (pieces.ReadFailed()) {
    log.AddLine(fmt::format("Failed to read measurement file: {}", path.string()));
    return 1;
  }
  return result;
}

int ReadMeasurementFileReported(std::vector<Measurement>& out,
                                const std::filesystem::path& path, const ProcessFile& process,
                                MessageLog& log) {
  const int result = ReadMeasurementFile(out, path, process, log);
  // Logged after the read, so the faults it refers to do stand above it.
  if (result != 0) {
    log.AddLine(fmt::format("Opening measurement file {} failed with error(s) given above",
                            path.string()));
  } else {
    log.AddLine(fmt::format("Successfully read measurement file \"{}\"", path.string()));
  }
  return result;
}

}  // namespace vorlen
