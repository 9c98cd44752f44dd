#pragma once
// The six commands that describe fabrication steps. Each takes its whole line (command
// word included) and a fresh ProcessStep, fills the fields of its kind, reports every
// fault it meets and updates the reader's material table, name lists and photo flag.
// All thicknesses and etch depths are nanometres in the file and micrometres in the step.

#include <string>
#include <string_view>
#include <vector>

#include "process/process_file.h"
#include "process/process_reader.h"

namespace vorlen {

void ReadCoating(ProcessReaderState& state, std::string_view line, ProcessStep& step);
void ReadDeposition(ProcessReaderState& state, std::string_view line, ProcessStep& step);
void ReadPhoto(ProcessReaderState& state, std::string_view line, ProcessStep& step);
void ReadEtch(ProcessReaderState& state, std::string_view line, ProcessStep& step);
void ReadRelease(ProcessReaderState& state, std::string_view line, ProcessStep& step);
void ReadStrip(ProcessReaderState& state, std::string_view line, ProcessStep& step);

// The names of the materials whose type is listed after -targets, in token order and in
// table order within one type, each name once. Only materials defined above the line count.
void ReadTargets(ProcessReaderState& state, std::string_view line,
                 std::vector<std::string>& targets);

}  // namespace vorlen
