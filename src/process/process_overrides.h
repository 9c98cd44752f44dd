#pragma once
// Overrides of process-file values, `NAME.ARG=VALUE`: the value is put into the line of
// NAME (a step's -name, `settings`, `location`, `gds` or a step number, the substrate
// being step 1) as if the file said it, and the reader then reads the changed text with
// its own checks; faults of an overridden value read "Error in --set NAME.ARG=VALUE: ...".
// A process variant of a sweep is the file with a list of overrides.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/message_log.h"
#include "process/process_file.h"
#include "process/process_reader.h"

namespace vorlen {

struct ProcessOverride {
  std::string text;      // as given: "beam_etch.depth=1200"
  std::string target;    // "beam_etch", "settings", "location", "gds" or a step number
  std::string argument;  // with its hyphen: "-depth"
  std::string value;     // "1200"; for -color and -targets commas may stand for blanks
  // The option it came from, for the faults of where it applies: a sweep's --vary names
  // its targets with one of its values.
  std::string option = "--set";
};

// Parses "NAME.ARG=VALUE" (ARG with or without its hyphen). Nothing, and *error set,
// for text of another form.
std::optional<ProcessOverride> ParseProcessOverride(std::string_view text, std::string* error);

// The line an override changes and the first step whose result it can change.
struct OverrideTarget {
  std::int64_t line_number = 0;  // counted as the reader counts
  // Index into ProcessFile::steps (the substrate is 0): the step of that line, or 0 for
  // the settings, location and gds lines, on which every step depends.
  std::size_t step_index = 0;
  std::string command;  // the line's command word
};

// Where `o` applies in the process text. Logs "Error in {option} {text}: ..." and gives nothing
// when it names no step, a step without that argument, or a name that several steps with
// that argument share (the fault lists their step numbers).
std::optional<OverrideTarget> FindOverrideTarget(std::string_view text, const ProcessOverride& o,
                                                 MessageLog& log);

// The process text with every override applied, in order (a later one on the same value
// wins), and the lines they changed for the reader's messages. Nothing after a fault,
// each logged as "Error in --set ...: ...".
struct OverriddenText {
  std::string text;
  std::vector<LineOverride> lines;
};
std::optional<OverriddenText> ApplyProcessOverrides(std::string_view text,
                                                    std::span<const ProcessOverride> overrides,
                                                    MessageLog& log);

// The readers of process_reader.h with overrides; without any they are the same.
int ReadProcessText(ProcessFile& file, std::string_view text, const ColorTable& colors,
                    MessageLog& log, std::span<const ProcessOverride> overrides);
int ReadProcessFile(ProcessFile& file, const std::filesystem::path& path,
                    const ColorTable& colors, MessageLog& log,
                    std::span<const ProcessOverride> overrides);
int ReadProcessFileReported(ProcessFile& file, const std::filesystem::path& path,
                            const ColorTable& colors, MessageLog& log,
                            std::span<const ProcessOverride> overrides);

}  // namespace vorlen
