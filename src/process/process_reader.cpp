/*
 * Turns the text of a process file into a ProcessFile, one line at a time. ReadLines puts the
 * substrate step in place, then hands each line that is neither blank nor a comment to HandleLine,
 * which fills in file-wide values or appends a step through the readers of step_commands.
 * Everything one line must know about earlier ones travels in a ProcessReaderState that lives for
 * a single reading. Faults go through ReportProcessError, which only logs and sets a flag, so the
 * result is known after the last line.
 */
#include "process/process_reader.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/file_start.h"

#include "process/argument_table.h"
#include "process/process_arguments.h"
#include "process/step_commands.h"
#include "process/text_lines.h"

namespace vorlen {

void ReportProcessError(ProcessReaderState& state, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The first vsnprintf only measures, and it uses up the argument list it is given, so it works
  // on a copy and leaves args for the second pass.
  std::va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (size > 0) {
    // One byte more than the text, because vsnprintf also writes a terminating NUL; the last
    // resize drops it. A message of 12 characters is formatted into 13 bytes and cut back to 12.
    message.resize(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    message.resize(static_cast<std::size_t>(size));
  }
  va_end(args);
  const LineOverride* by = nullptr;
  for (const LineOverride& o : state.overrides) {
    // No break here: of several overrides on the same argument the last one is named, which is
    // also the one whose value wins. Outside an ArgumentScope the argument is empty, so the fault
    // is put down to the line instead.
    if (o.line_number == state.line_number && o.argument == state.argument) by = &o;
  }
  if (by != nullptr) {
    state.log->AddLine(fmt::format("Error in {} {}: {}", by->option, by->label, message));
  } else if (state.line_number > 0) {
    state.log->AddLine(fmt::format("Error in line {}: {}", state.line_number, message));
  } else {
    state.log->AddLine(fmt::format("Error: {}", message));
  }
  state.error = true;
}

std::string ValueOrigin(const ProcessReaderState& state) {
  const LineOverride* by = nullptr;
  for (const LineOverride& o : state.overrides) {
    if (o.line_number == state.line_number && o.argument == state.argument) by = &o;
  }
  if (by != nullptr) return fmt::format("in --set {}", by->label);
  return fmt::format("in line {}", state.line_number);
}

void ReportClamp(ProcessReaderState& state, std::string_view argument, double given,
                 std::string_view why, double used) {
  // ValueOrigin looks up the override by the current argument, and the scope in which the value
  // was read may have closed by now, so it is opened again. The error flag stays untouched.
  const ArgumentScope scope(state, argument);
  state.log->AddLine(fmt::format("WARNING: {} {:g} {} {}; {:g} is used", argument, given,
                                 ValueOrigin(state), why, used));
}

namespace {

// The result is a view into the line and lives only as long as it does. A line of nothing but
// spaces gives an empty word.
std::string_view CommandWord(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && IsSpace(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  return line.substr(start, end - start);
}

// A second settings line is reported but still read, so its own faults show up in the same pass.
void ReadSettings(ProcessReaderState& state, std::string_view line, ProcessFile& file) {
  const CommandTable& table = Table("settings");
  if (state.settings_seen) ReportProcessError(state, "Duplicate settings (gen) command found");
  CheckArguments(state, line, table);
  if (HasArgument(line, "-version")) {
    // The version is only judged against its row; it is not stored in the file.
    JudgeRow(state, Row(table, "-version"), ReadIntArgument(state, line, "-version"));
  } else {
    ReportProcessError(state, "Argument -version not found");
  }
  file.grid_n = ReadIntegerRow(state, line, Row(table, "-N"));
  file.camera_angle = static_cast<float>(ReadIntegerRow(state, line, Row(table, "-angle")));
  // Takes effect at once for the lengths of the lines that follow, so this must be set before any
  // of them is scaled.
  state.use_nm = HasArgument(line, "-use_nm");
  file.show_heights = HasArgument(line, "-heights") ? 1.0f : 0.0f;
  file.show_legend = HasArgument(line, "-legend") ? 1.0f : 0.0f;
  state.settings_seen = true;
}

void ReadLocation(ProcessReaderState& state, std::string_view line, ProcessFile& file) {
  const CommandTable& table = Table("location");
  if (state.location_seen) ReportProcessError(state, "Duplicate location (cut) command found");
  CheckArguments(state, line, table);
  // Read at this line, so -use_nm affects only lines after the settings command.
  auto read = [&](std::string_view name) {
    const ArgumentScope scope(state, name);
    return ScaleRow(state, Row(table, name), ReadDecimalArgument(state, line, name));
  };
  file.window_x = read("-x");
  file.window_y = read("-y");
  file.window_dx = read("-dx");
  file.window_dy = read("-dy");
  // Both sizes are judged after scaling and before the window is adjusted below, so a fault
  // concerns the value that was given and not the adjusted one.
  JudgeRow(state, Row(table, "-dx"), file.window_dx);
  JudgeRow(state, Row(table, "-dy"), file.window_dy);
  // The window is kept between a quarter as high as wide and square.
  const float given = file.window_dy;
  // Turns the stored lengths back into the unit of the file for the warnings: with -use_nm a
  // stored 5 is shown as 5000.
  const float unit = state.use_nm ? 1000.0f : 1.0f;
  if (file.window_dy > file.window_dx) {
    // With -dx 4 and -dy 5 the height becomes 4. The adjustment is made in any case, but the
    // warning comes only when both values are positive.
    file.window_dy = file.window_dx;
    if (given > 0.0f && file.window_dx > 0.0f) {
      ReportClamp(state, "-dy", given * unit, "is above -dx", file.window_dy * unit);
    }
  }
  if (file.window_dy < 0.25f * file.window_dx) {
    // With -dx 8 and -dy 1 the height becomes 2. A -dy of 0 is raised to 2 as well, without a
    // warning.
    file.window_dy = 0.25f * file.window_dx;
    if (given > 0.0f && file.window_dx > 0.0f) {
      ReportClamp(state, "-dy", given * unit, "is below a quarter of -dx", file.window_dy * unit);
    }
  }
  state.location_seen = true;
}

void ReadGds(ProcessReaderState& state, std::string_view line, ProcessFile& file) {
  if (state.gds_seen) ReportProcessError(state, "Duplicate gds command found");
  const ArgumentScope scope(state, "-cell");
  file.cell_name = ReadStringArgument(state, line, "-cell");
  state.gds_seen = true;
}

// Chooses the reader by the command word. The file-wide commands write straight into the file,
// while the step commands only set step_reader and share the append at the end.
void HandleLine(ProcessReaderState& state, std::string_view line, ProcessFile& file) {
  const std::string_view command = CommandWord(line);
  if (!state.settings_seen && command != "settings") {
    ReportProcessError(state, "First command in process file needs to be the \"settings\" command");
    // Keeps this fault from being repeated for every further line. A settings line further down
    // then counts as a duplicate, though its values are still read.
    state.settings_seen = true;
  }
  using StepReader = void (*)(ProcessReaderState&, std::string_view, ProcessStep&);
  StepReader step_reader = nullptr;
  if (command == "settings") {
    ReadSettings(state, line, file);
  } else if (command == "location") {
    ReadLocation(state, line, file);
  } else if (command == "gds") {
    ReadGds(state, line, file);
  } else if (command == "coating") {
    step_reader = ReadCoating;
  } else if (command == "deposition") {
    step_reader = ReadDeposition;
  } else if (command == "photo") {
    step_reader = ReadPhoto;
  } else if (command == "etch") {
    step_reader = ReadEtch;
  } else if (command == "release") {
    step_reader = ReadRelease;
  } else if (command == "strip") {
    step_reader = ReadStrip;
  } else if (command == "dump") {
    ProcessStep step;
    step.kind = StepType::Dump;
    step.title = "dumping of stack data";
    file.steps.push_back(std::move(step));
  } else if (command == "stop") {
    state.stop = true;
  } else {
    // No step is appended here, so an unknown command takes up no step number.
    ReportProcessError(state, "Unknown command");
  }
  if (step_reader != nullptr) {
    // Appended even when the line had faults; the caller discards a faulty run.
    ProcessStep step;
    step_reader(state, line, step);
    file.steps.push_back(std::move(step));
  }
}

int ReadLines(ProcessFile& file, LinePieces& pieces, const ColorTable& colors, MessageLog& log,
              const std::vector<LineOverride>& overrides = {}) {
  ProcessReaderState state(log, colors);
  state.overrides = overrides;
  ProcessStep substrate;
  substrate.kind = StepType::Substrate;
  substrate.title = "Substrate";
  if (const ColorEntry* beige = colors.Find("beige")) {  // missing: the substrate stays black
    substrate.color[0] = static_cast<float>(beige->red / 255.0);
    substrate.color[1] = static_cast<float>(beige->green / 255.0);
    substrate.color[2] = static_cast<float>(beige->blue / 255.0);
  }
  // Must come before the first line is read: the substrate has to be index 0, and the steps of the
  // file follow from index 1 in line order.
  file.steps.push_back(std::move(substrate));

  std::string piece;
  while (pieces.Next(piece)) {
    // Counted before comments and blank lines are skipped, so that the numbers in messages, and
    // those the overrides are matched by, agree with the lines of the text.
    ++state.line_number;
    // The bytes after a NUL are invisible to a line buffer read as a C string.
    std::string_view text = UpToNul(piece);
    // The byte-order mark some editors write at the start of a UTF-8 file.
    if (state.line_number == 1) text = WithoutByteOrderMark(text);
    if (IsCommentLine(text) || IsBlankLine(text)) continue;
    HandleLine(state, CutAtLineBreak(text), file);
    // Later lines are not even checked. The settings, location and gds commands must therefore
    // stand before a stop, or the test after the loop reports them missing.
    if (state.stop) break;
  }
  // Tested before the missing commands, which would otherwise be reported merely because the rest
  // of the text never arrived.
  if (pieces.ReadFailed()) return 1;  // the caller reports it; a cut-short file is no file
  if (!state.settings_seen || !state.location_seen || !state.gds_seen) {
    // No argument is current here, so the fault carries the number of the last line read, or no
    // number at all for an empty text.
    ReportProcessError(state, "Missing gds, location, or settings command");
  }
  return state.error ? 1 : 0;
}

}  // namespace

int ReadProcessText(ProcessFile& file, std::string_view text, const ColorTable& colors,
                    MessageLog& log) {
  LinePieces pieces(text);
  return ReadLines(file, pieces, colors, log);
}

int ReadProcessText(ProcessFile& file, std::string_view text, const ColorTable& colors,
                    MessageLog& log, const std::vector<LineOverride>& overrides) {
  LinePieces pieces(text);
  return ReadLines(file, pieces, colors, log, overrides);
}

// Opening, telling the kind of file and reading each have their own message, and the first two
// return before anything is added to the file's steps.
int ReadProcessFile(ProcessFile& file, const std::filesystem::path& path,
                    const ColorTable& colors, MessageLog& log) {
  const std::string shown = path.string();
  const TextFile handle = OpenTextFile(path);
  if (!handle) {
    log.AddLine(fmt::format("Failed to open process file: {}", shown));
    return 1;
  }
  // A layout given for the process file would read as hundreds of faulty lines.
  if (StartsAsGdsStream(FileStart(path, 4))) {
    log.AddLine(fmt::format("Error: {} is a GDSII stream, not a process file: is it the layout?",
                            path.string()));
    return 1;
  }
  LinePieces pieces(handle.get());
  const int result = ReadLines(file, pieces, colors, log);
  // ReadLines returns 1 both for faults it has logged and for a broken read it has not, so the
  // pieces are asked again to give the latter its message.
  if (pieces.ReadFailed()) {
    log.AddLine(fmt::format("Failed to read process file: {}", shown));
    return 1;
  }
  return result;
}

int ReadProcessFileReported(ProcessFile& file, const std::filesystem::path& path,
                            const ColorTable& colors, MessageLog& log) {
  return ReportProcessRead(ReadProcessFile(file, path, colors, log), path, log);
}

// Passes the result through unchanged, so a caller can return this call directly.
int ReportProcessRead(int result, const std::filesystem::path& path, MessageLog& log) {
  if (result != 0) {
    log.AddLine(fmt::format("Opening process file {} failed with error(s) given above",
                            path.string()));
  } else {
    log.AddLine(fmt::format("Successfully read process file \"{}\"", path.string()));
  }
  return result;
}

}  // namespace vorlen
