#pragma once
// Reads a process file into a ProcessFile: the settings, the layout window, the cell
// name and the step list, which always begins with the Substrate step. Every fault is
// written to the log as "Error in line N: ..." (or "Error: ..." before the first line)
// and the reading goes on, so that one pass shows all faults of a file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/message_log.h"
#include "process/color_table.h"
#include "process/process_file.h"

namespace vorlen {

// A line that a `--set NAME.ARG=VALUE` changed: faults of that argument on that line are
// the override's, "Error in --set {label}: ...".
struct LineOverride {
  std::int64_t line_number = 0;
  std::string argument;  // "-depth"
  std::string label;     // "beam_etch.depth=abc"
  std::string option = "--set";  // a sweep's variants say "--vary"
};

// A coated or deposited material: what later etches name by its type.
struct Material {
  std::string name;
  std::string type;
};

// The working state of one reading. Each reading has its own, so two readings can
// never disturb each other.
struct ProcessReaderState {
  ProcessReaderState(MessageLog& message_log, const ColorTable& color_table)
      : log(&message_log), colors(&color_table) {}

  MessageLog* log;
  const ColorTable* colors;  // the -scolor names and the substrate's beige
  std::int64_t line_number = 0;  // lines read so far, comments and blank lines included
  bool error = false;            // at least one fault was reported
  bool settings_seen = false;
  bool location_seen = false;
  bool gds_seen = false;
  bool stop = false;
  bool use_nm = false;           // lateral lengths are nanometres
  bool photo_allowed = true;     // photo and strip alternate, photo first
  std::vector<Material> materials;  // in the order of their commands
  // Indexes over the same materials, so that files of many steps stay linear: the names,
  // and the names of each type in table order.
  std::unordered_set<std::string> material_names;
  std::unordered_map<std::string, std::vector<std::string>> materials_by_type;
  std::unordered_set<std::string> etch_names;
  std::unordered_set<std::string> release_names;
  std::unordered_set<std::string> strip_names;
  std::vector<LineOverride> overrides;
  // The argument whose value is being read or judged (empty between arguments).
  std::string_view argument;

  void AddMaterial(const std::string& name, const std::string& type) {
    materials.push_back({name, type});
    material_names.insert(name);
    materials_by_type[type].push_back(name);
  }
};

// Reads the file at `path` into `file`, whose step list the caller hands over empty.
// `colors` gives the -scolor names and the Substrate step's colour (its "beige"; black
// without one). Returns 0 when the file was read without a fault, 1 when it could not be
// opened or read, or when at least one fault was reported.
int ReadProcessFile(ProcessFile& file, const std::filesystem::path& path,
                    const ColorTable& colors, MessageLog& log);

// ReadProcessFile followed by the line that says how it went: "Successfully read process
// file ..." or "Opening process file ... failed with error(s) given above".
int ReadProcessFileReported(ProcessFile& file, const std::filesystem::path& path,
                            const ColorTable& colors, MessageLog& log);

// The line that says how a reading went; returns `result`.
int ReportProcessRead(int result, const std::filesystem::path& path, MessageLog& log);

// The same for the bytes of a file already in memory.
int ReadProcessText(ProcessFile& file, std::string_view text, const ColorTable& colors,
                    MessageLog& log);
// The same with the lines some overrides changed (see process_overrides.h).
int ReadProcessText(ProcessFile& file, std::string_view text, const ColorTable& colors,
                    MessageLog& log, const std::vector<LineOverride>& overrides);

// Formats a printf-style message, prefixes it with the current line and logs it; sets
// the error flag. Never stops the reading.
void ReportProcessError(ProcessReaderState& state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Where the current argument's value came from: "in line N" or "in --set LABEL".
std::string ValueOrigin(const ProcessReaderState& state);

// Logs "WARNING: {argument} {given} {origin} {why}; {used} is used" for a value the reader
// moved into its range. No fault: the reading succeeds.
void ReportClamp(ProcessReaderState& state, std::string_view argument, double given,
                 std::string_view why, double used);

// Marks the argument being read, so that its faults can be told from the line's.
class ArgumentScope {
 public:
  ArgumentScope(ProcessReaderState& state, std::string_view argument)
      : state_(state), previous_(state.argument) {
    state_.argument = argument;
  }
  ~ArgumentScope() { state_.argument = previous_; }
  ArgumentScope(const ArgumentScope&) = delete;
  ArgumentScope& operator=(const ArgumentScope&) = delete;

 private:
  ProcessReaderState& state_;
  std::string_view previous_;
};

}  // namespace vorlen
