/*
 * Changes single argument values in a copy of a process file's text before it is read; the file on
 * disk stays as it is. ParseProcessOverride splits NAME.ARG=VALUE into its parts, ScanLines
 * numbers lines and steps, FindIn picks the one line meant, and PutValue writes the value into it.
 * ApplyProcessOverrides does this for one override after another on the same copy, so later ones
 * see the result of earlier ones. The changed text then goes to the ordinary reader with labels
 * for the overridden arguments. If one override fails, the process is not read.
 */
#include "process/process_overrides.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "base/file_start.h"
#include "process/argument_table.h"
#include "process/process_arguments.h"
#include "process/text_lines.h"

namespace vorlen {

namespace {

// One line of the text as the reader meets it.
struct ScannedLine {
  // Counts pieces from 1, comment and blank lines included; the labels of overrides are stored
  // under this number.
  std::int64_t number = 0;
  std::size_t start = 0;      // offset of the line in the text
  // A view into the scanned text, as are command and name: changing that text makes all three
  // unusable.
  std::string_view line;      // up to its line break
  bool whole = true;          // the piece ends with its line feed or the text
  std::string_view command;
  // Counts step and dump lines from 1. The step number a user gives is one higher, since step 1 is
  // the substrate.
  std::size_t step_index = 0;  // 0: no step
  std::string_view name;       // the value of -name
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool LooksLikeName(std::string_view token) {
  return token.size() >= 2 && token[0] == '-' && IsLetter(token[1]);
}

// The non-blank run that starts at or after `from`: [begin, end).
std::pair<std::size_t, std::size_t> NextToken(std::string_view line, std::size_t from) {
  std::size_t begin = from;
  while (begin < line.size() && IsSpace(line[begin])) ++begin;
  std::size_t end = begin;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  return {begin, end};
}

bool IsStepCommand(std::string_view command) {
  const CommandTable* table = FindCommandTable(command);
  return table != nullptr && table->step;
}

std::vector<ScannedLine> ScanLines(std::string_view text) {
  std::vector<ScannedLine> lines;
  LinePieces pieces(text);
  std::string piece;
  std::size_t offset = 0;
  std::int64_t number = 0;
  std::size_t steps = 0;
  while (pieces.Next(piece)) {
    const std::size_t piece_start = offset;
    // The sum of the piece sizes gives each line's place in the text, so it must grow before
    // comment and blank lines are skipped.
    offset += piece.size();
    ++number;
    std::string_view view = UpToNul(std::string_view(text).substr(piece_start, piece.size()));
    std::size_t start = piece_start;
    if (number == 1) {
      const std::string_view rest = WithoutByteOrderMark(view);
      // The start moves past the byte order mark, so replacing the first line leaves the mark in
      // place.
      start += view.size() - rest.size();
      view = rest;
    }
    if (IsCommentLine(view) || IsBlankLine(view)) continue;
    ScannedLine l;
    l.number = number;
    l.start = start;
    l.line = CutAtLineBreak(view);
    l.whole = piece.back() == '\n' || offset == text.size();
    const auto [cb, ce] = NextToken(l.line, 0);
    l.command = l.line.substr(cb, ce - cb);
    // Nothing from the stop command on is recorded, so no override can reach a step behind it.
    if (l.command == "stop") break;
    if (IsStepCommand(l.command) || l.command == "dump") l.step_index = ++steps;
    if (const auto at = FindArgument(l.line, "-name")) {
      const auto [vb, ve] = NextToken(l.line, *at + 5);
      l.name = l.line.substr(vb, ve - vb);
    }
    lines.push_back(l);
  }
  return lines;
}

std::string Join(const std::vector<std::string>& items, std::string_view last_joint) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? last_joint : std::string_view(", ");
    text += items[i];
  }
  return text;
}

std::string ArgumentNames(const CommandTable& table) {
  std::vector<std::string> names;
  for (const ArgumentRow& row : table.rows) names.emplace_back(row.name);
  return Join(names, " and ");
}

// Logs a message that names the override at fault and returns std::nullopt, so a caller can return
// the result directly whatever optional it yields. It keeps references to the override and the
// log, which must both outlive it.
class OverrideFault {
 public:
  OverrideFault(const ProcessOverride& o, MessageLog& log) : o_(o), log_(log) {}
  template <typename... Args>
  std::nullopt_t operator()(fmt::format_string<Args...> format, Args&&... args) const {
    log_.AddLine(fmt::format("Error in {} {}: {}", o_.option, o_.text,
                             fmt::format(format, std::forward<Args>(args)...)));
    return std::nullopt;
  }

 private:
  const ProcessOverride& o_;
  MessageLog& log_;
};

// The line of `target` is the place for the argument when its command has it.
std::optional<OverrideTarget> Checked(const ScannedLine& line, const ProcessOverride& o,
                                      const OverrideFault& fault, std::string_view what) {
  const CommandTable* table = FindCommandTable(line.command);
  if (table == nullptr || table->rows.empty()) {
    return fault("{} ({}) takes no arguments", what, line.command);
  }
  if (FindRow(*table, o.argument) == nullptr) {
    return fault("{} ({}) has no argument {}; its arguments are {}", what, line.command,
                 o.argument, ArgumentNames(*table));
  }
  // Such a line goes on in the next piece, so an argument could be cut in two or lie beyond the
  // part searched here.
  if (!line.whole) {
    return fault("line {} is longer than {} characters", line.number, kLinePieceMax);
  }
  OverrideTarget t;
  t.line_number = line.number;
  t.step_index = line.step_index;
  t.command = std::string(line.command);
  return t;
}

std::optional<OverrideTarget> FindIn(const std::vector<ScannedLine>& lines,
                                     const ProcessOverride& o, MessageLog& log) {
  const OverrideFault fault(o, log);
  // Starts at 1 for the substrate: with three step lines the highest index is 3 and the count 4.
  std::size_t step_count = 1;
  for (const ScannedLine& l : lines) step_count = std::max(step_count, l.step_index + 1);
  const std::string& target = o.target;

  // These words and all-digit targets are settled before step names are compared, so a step with
  // such a name can be reached only by its number.
  if (target == "settings" || target == "location" || target == "gds") {
    for (const ScannedLine& l : lines) {
      if (l.command == target) return Checked(l, o, fault, target);
    }
    return fault("the process file has no {} line", target);
  }
  // An empty target would pass this test and make std::stoul throw, so the target must not be
  // empty; ParseProcessOverride refuses one.
  if (std::all_of(target.begin(), target.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More than nine digits become 0, which matches no step, so std::stoul never meets a number
    // too large for it. The message below still shows the target as given.
    const std::size_t number = target.size() > 9 ? 0 : std::stoul(target);
    if (number == 1) return fault("step 1 is the substrate, which takes no arguments");
    for (const ScannedLine& l : lines) {
      if (l.step_index + 1 == number && l.step_index > 0) {
        return Checked(l, o, fault, fmt::format("step {}", number));
      }
    }
    return fault("the process has no step {}: its steps are 1 to {}", target, step_count);
  }

  // Several steps may share a name. It is clear enough when just one of them has the argument, so
  // the first list serves the messages and the second the choice.
  std::vector<const ScannedLine*> named, carrying;
  for (const ScannedLine& l : lines) {
    if (l.step_index == 0 || l.name != target) continue;
    named.push_back(&l);
    const CommandTable* table = FindCommandTable(l.command);
    if (table != nullptr && FindRow(*table, o.argument) != nullptr) carrying.push_back(&l);
  }
  if (named.empty()) {
    std::vector<std::string> names;
    for (const ScannedLine& l : lines) {
      if (l.step_index == 0 || l.name.empty()) continue;
      const std::string name(l.name);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return fault("no step is named {}; the names are {}{}settings, location, gds and the step "
                 "numbers 2 to {}",
                 target, Join(names, ", "), names.empty() ? "" : ", ", step_count);
  }
  auto numbers = [](const std::vector<const ScannedLine*>& list) {
    std::vector<std::string> n;
    for (const ScannedLine* l : list) n.push_back(std::to_string(l->step_index + 1));
    return Join(n, " and ");
  };
  if (carrying.empty()) {
    if (named.size() == 1) {
      // Checked cannot succeed here, since the step's command lacks the argument; it is called for
      // its more exact message.
      return Checked(*named.front(), o, fault,
                     fmt::format("step {} {}", named.front()->step_index + 1, target));
    }
    return fault("none of the steps named {} (steps {}) has the argument {}", target,
                 numbers(named), o.argument);
  }
  if (carrying.size() > 1) {
    return fault("steps {} are all named {} and have the argument {}: give the step number "
                 "instead of the name",
                 numbers(carrying), target, o.argument);
  }
  return Checked(*carrying.front(), o, fault,
                 fmt::format("step {} {}", carrying.front()->step_index + 1, target));
}

// The line with the override's value in place of the argument's (or added at its end).
std::optional<std::string> PutValue(std::string_view line, const ArgumentRow& row,
                                    std::string value, const OverrideFault& fault) {
  std::string out(line);
  const auto at = FindArgument(line, row.name);
  if (row.value == ArgumentValue::kNone) {
    bool on = false;
    if (value == "1" || value == "on" || value == "true" || value == "yes") {
      on = true;
    } else if (!(value == "0" || value == "off" || value == "false" || value == "no")) {
      return fault("{} is a flag: give 1 or 0 (on or off)", row.name);
    }
    if (on) {
      if (!at) out += " " + std::string(row.name);
      return out;
    }
    // Each occurrence goes, together with the one character before it: "a -f -g 1" without -f
    // becomes "a -g 1". The search starts anew after an erase because the text has moved.
    for (auto pos = FindArgument(out, row.name); pos; pos = FindArgument(out, row.name)) {
      const std::size_t from = *pos > 0 ? *pos - 1 : *pos;
      out.erase(from, *pos + row.name.size() - from);
    }
    return out;
  }
  const bool many = row.value == ArgumentValue::kColor || row.value == ArgumentValue::kTypes;
  if (many) std::replace(value.begin(), value.end(), ',', ' ');
  if (value.find_first_not_of(' ') == std::string::npos) return fault("the value is empty");
  // Text behind a blank would land in the line as separate tokens, possibly as another argument.
  if (!many && value.find_first_of(" \t") != std::string::npos) {
    return fault("the value of {} is one word", row.name);
  }
  if (!at) return out + " " + std::string(row.name) + " " + value;
  // The value tokens the reader takes: one, four of -color, or the types up to the next
  // name; a name in their place means the value was left out.
  const std::size_t after = *at + row.name.size();
  std::size_t first = std::string::npos, last = after;
  std::size_t taken = 0;
  for (std::size_t from = after;;) {
    const auto [b, e] = NextToken(line, from);
    if (b == e) break;
    const std::string_view token = line.substr(b, e - b);
    // A list ends at any token with a leading '-', a single value only at '-' and a letter, so an
    // old value of -5 is replaced and not taken for a name.
    if (many ? token.front() == '-' : LooksLikeName(token)) break;
    if (first == std::string::npos) first = b;
    last = e;
    from = e;
    ++taken;
    if (!many || (row.value == ArgumentValue::kColor && taken == 4)) break;
  }
  // In "-depth -name a" the value is missing; putting in 5 gives "-depth 5 -name a".
  if (first == std::string::npos) return out.insert(after, " " + value);
  return out.replace(first, last - first, value);
}

}  // namespace

std::optional<ProcessOverride> ParseProcessOverride(std::string_view text, std::string* error) {
  auto fail = [&](std::string_view why) -> std::optional<ProcessOverride> {
    if (error) *error = fmt::format("{}: {}", text, why);
    return std::nullopt;
  };
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return fail("expected NAME.ARG=VALUE");
  const std::string_view key = text.substr(0, equals);
  // The last dot of the key parts target and argument, so a step name may hold dots: a.b.depth=2
  // gives the target a.b and the argument -depth.
  const std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == key.size()) {
    return fail("expected NAME.ARG=VALUE");
  }
  ProcessOverride o;
  o.text = std::string(text);
  o.target = std::string(key.substr(0, dot));
  std::string_view argument = key.substr(dot + 1);
  if (argument.front() == '-') argument.remove_prefix(1);
  o.argument = "-" + std::string(argument);
  o.value = std::string(text.substr(equals + 1));
  // A line feed would add a line and shift the numbers under which labels are stored; a NUL would
  // hide the rest of the line from the scan.
  if (o.value.find_first_of("\r\n\f\v", 0) != std::string::npos || o.value.find('\0') != std::string::npos) {
    return fail("the value holds a line break");
  }
  return o;
}

std::optional<OverrideTarget> FindOverrideTarget(std::string_view text, const ProcessOverride& o,
                                                 MessageLog& log) {
  return FindIn(ScanLines(text), o, log);
}

std::optional<OverriddenText> ApplyProcessOverrides(std::string_view text,
                                                    std::span<const ProcessOverride> overrides,
                                                    MessageLog& log) {
  OverriddenText result;
  result.text = std::string(text);
  bool failed = false;
  for (const ProcessOverride& o : overrides) {
    // Scanned afresh for each override, because the replacement below invalidates the views of the
    // scan before it. Line numbers stay the same, as a parsed value holds no line feed.
    const std::vector<ScannedLine> lines = ScanLines(result.text);
    const auto target = FindIn(lines, o, log);
    if (!target) {
      // The loop goes on after a failure so that the faults of the remaining overrides are
      // reported in the same run.
      failed = true;
      continue;
    }
    // This always finds the line: the target was taken from these same lines, and Checked has
    // confirmed that the command has the argument.
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const ScannedLine& l) {
      return l.number == target->line_number;
    });
    const ArgumentRow& row = Row(Table(target->command), o.argument);
    const auto changed = PutValue(line->line, row, o.value, OverrideFault(o, log));
    if (!changed) {
      failed = true;
      continue;
    }
    // A longer line would be split into two pieces, which would shift the numbers of the lines
    // behind it.
    if (changed->size() > kLinePieceMax - 1) {
      OverrideFault(o, log)("line {} would be longer than {} characters", line->number,
                            kLinePieceMax);
      failed = true;
      continue;
    }
    result.text.replace(line->start, line->line.size(), *changed);
    // A later override of the same value replaces the earlier one's label.
    std::erase_if(result.lines, [&](const LineOverride& l) {
      return l.line_number == target->line_number && l.argument == o.argument;
    });
    result.lines.push_back({target->line_number, o.argument, o.text, o.option});
  }
  if (failed) return std::nullopt;
  return result;
}

int ReadProcessText(ProcessFile& file, std::string_view text, const ColorTable& colors,
                    MessageLog& log, std::span<const ProcessOverride> overrides) {
  if (overrides.empty()) return ReadProcessText(file, text, colors, log);
  const auto changed = ApplyProcessOverrides(text, overrides, log);
  // The reasons are already in the log, and the file record has not been touched.
  if (!changed) return 1;
  return ReadProcessText(file, changed->text, colors, log, changed->lines);
}

int ReadProcessFile(ProcessFile& file, const std::filesystem::path& path,
                    const ColorTable& colors, MessageLog& log,
                    std::span<const ProcessOverride> overrides) {
  if (overrides.empty()) return ReadProcessFile(file, path, colors, log);
  const TextFile handle = OpenTextFile(path);
  if (!handle) {
    log.AddLine(fmt::format("Failed to open process file: {}", path.string()));
    return 1;
  }
  // A layout given for the process file would read as hundreds of faulty lines.
  if (StartsAsGdsStream(FileStart(path, 4))) {
    log.AddLine(fmt::format("Error: {} is a GDSII stream, not a process file: is it the layout?",
                            path.string()));
    return 1;
  }
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, handle.get())) > 0) text.append(buffer, n);
  // fread returns 0 both at the end and on an error; without this test a text cut short would be
  // read as a complete process.
  if (std::ferror(handle.get())) {
    log.AddLine(fmt::format("Failed to read process file: {}", path.string()));
    return 1;
  }
  return ReadProcessText(file, text, colors, log, overrides);
}

int ReadProcessFileReported(ProcessFile& file, const std::filesystem::path& path,
                            const ColorTable& colors, MessageLog& log,
                            std::span<const ProcessOverride> overrides) {
  return ReportProcessRead(ReadProcessFile(file, path, colors, log, overrides), path, log);
}

}  // namespace vorlen
