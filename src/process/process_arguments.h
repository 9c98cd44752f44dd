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

#include "process/process_reader.h"

namespace vorlen {

// The argument names each command accepts.
inline constexpr std::array<std::string_view, 6> kSettingsArguments = {
    "-version", "-N", "-angle", "-use_nm", "-heights", "-legend"};
inline constexpr std::array<std::string_view, 4> kLocationArguments = {"-x", "-y", "-dx",
                                                                       "-dy"};
inline constexpr std::array<std::string_view, 7> kDepositionArguments = {
    "-name", "-type", "-thickness", "-sc", "-color", "-scolor", "-alpha"};
inline constexpr std::array<std::string_view, 7> kCoatingArguments = {
    "-name", "-type", "-thickness", "-dop", "-color", "-scolor", "-alpha"};
inline constexpr std::array<std::string_view, 6> kPhotoArguments = {
    "-name", "-mask_id", "-type", "-res", "-taper", "-thickness"};
inline constexpr std::array<std::string_view, 4> kEtchArguments = {"-name", "-targets",
                                                                   "-depth", "-iso"};
inline constexpr std::array<std::string_view, 2> kReleaseArguments = {"-targets", "-name"};
inline constexpr std::array<std::string_view, 1> kStripArguments = {"-name"};

// Reports "Command has no argument" for a bare command word and "Invalid argument %s" for
// every token that looks like a name ('-' and a letter) but is not in `accepted`. Tokens
// are split at spaces only. Reports only; the line is read on.
void CheckArguments(ProcessReaderState& state, std::string_view line,
                    std::span<const std::string_view> accepted);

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

// A number at the start of `token` (sign, digits, point, exponent; the rest of the token
// is ignored). Nothing for text that is not a number, and for a value beyond the float
// range: infinities and NaN are never numbers here. A value too small for a float is 0.
std::optional<float> ParseDecimal(std::string_view token);

}  // namespace vorlen
