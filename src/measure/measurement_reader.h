#pragma once
// Reads a measurement file: one measurement per line, '#' in the first column starts a
// comment, arguments in the process file's style. Every line is checked against the
// process it measures (the window, the layers its steps make, its step count), and every
// fault is logged as the process reader logs its own ("Error in line N: ..."), so one pass
// shows all faults of a file. A file with faults yields no measurements to run.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/message_log.h"
#include "measure/measurement.h"
#include "process/process_file.h"

namespace vorlen {

// Reads the text into `out` (emptied first). Returns 0 without faults, 1 with at least one.
int ReadMeasurementText(std::vector<Measurement>& out, std::string_view text,
                        const ProcessFile& process, MessageLog& log);

// The same for a file; 1 also when it cannot be opened or read ("Failed to open
// measurement file: ...").
int ReadMeasurementFile(std::vector<Measurement>& out, const std::filesystem::path& path,
                        const ProcessFile& process, MessageLog& log);

// ReadMeasurementFile followed by the line that says how it went: "Successfully read
// measurement file \"...\"" or "Opening measurement file ... failed with error(s) given
// above".
int ReadMeasurementFileReported(std::vector<Measurement>& out,
                                const std::filesystem::path& path, const ProcessFile& process,
                                MessageLog& log);

}  // namespace vorlen
