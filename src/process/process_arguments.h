#pragma once
// The argument rules every command shares: the check of the names on a line, locating an
// argument, and reading its string, decimal or integer value. Faults are reported through
// ReportProcessError; every reader returns a usable value (empty string, 0) after a fault.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process/argument_table.h"
#include "process/process_reader.h"

namespace vorlen {

// Reports "Command has no argument" for a bare command word and "Invalid argument %s" for
// every token that looks like a name ('-' and a letter) but is not in `accepted`. Tokens
// are split at spaces only. Reports only; the line is read on.
void CheckArguments(ProcessReaderState& state, std::string_view line,
                    std::span<const std::string_view> accepted);
// The same with the names of a command's table.
void CheckArguments(ProcessReaderState& state, std::string_view line, const CommandTable& table);

// Tokens separated by runs of spaces (tabs belong to the tokens).
std::vector<std::string_view> SplitAtSpaces(std::string_view text);

// The position of the first whole-token occurrence of `name` (white space or the line's
// ends on both sides), so that -sc is not found inside -scolor.
std::optional<std::size_t> FindArgument(std::string_view line, std::string_view name);
inline bool HasArgument(std::string_view line, std::string_view name) {
  return FindArgument(line, name).has_value();
}

// The string value of `name`. Faults: not found, no value, a value beginning with '-'.
// What was read (possibly empty) is returned in every case.
std::string ReadStringArgument(ProcessReaderState& state, std::string_view line,
                               std::string_view name);

// The decimal value of `name`; 0 after the faults "not found" and "no decimal number".
float ReadDecimalArgument(ProcessReaderState& state, std::string_view line,
                          std::string_view name);

// Reads values.size() integers after `name` into `values` (all set to 0 first). Only
// plain digit strings that fit 32 bits count; values before a fault are kept.
void ReadIntArguments(ProcessReaderState& state, std::string_view line, std::string_view name,
                      std::span<std::int32_t> values);
// One integer: the common case.
std::int32_t ReadIntArgument(ProcessReaderState& state, std::string_view line,
                             std::string_view name);

// Judges a value of `row` as written in the file: outside the row's accepted range its
// fault is reported; a value outside the range it keeps is moved to the nearest end with
// a WARNING. Returns the value to use.
double JudgeRow(ProcessReaderState& state, const ArgumentRow& row, double value);
// The value of a decimal or integer row, judged: the row's default when an optional
// argument is absent. As written, before any unit scale.
float ReadDecimalRow(ProcessReaderState& state, std::string_view line, const ArgumentRow& row);
std::int32_t ReadIntegerRow(ProcessReaderState& state, std::string_view line,
                            const ArgumentRow& row);
// A length of `row` in micrometres.
float ScaleRow(const ProcessReaderState& state, const ArgumentRow& row, float value);

// A number at the start of `token` (sign, digits, point, exponent; the rest of the token
// is ignored). Nothing for text that is not a number, and for a value beyond the float
// range: infinities and NaN are never numbers here. A value too small for a float is 0.
std::optional<float> ParseDecimal(std::string_view token);

}  // namespace vorlen
