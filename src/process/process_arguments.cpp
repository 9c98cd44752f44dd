/*
 * Checks the argument names on one command line and reads single values out of it as strings,
 * floats or integers. Each read goes back to the line itself: FindArgument locates the name as a
 * whole token and the text behind it is parsed, so the order of the arguments does not matter. The
 * row readers take the row's default or the written value and pass it through JudgeRow. ScaleRow
 * belongs after that, because the table's ranges apply to the number as written. Faults are
 * reported through the reader state, and reading carries on with a fallback value.
 */
#include "process/process_arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "process/text_lines.h"

namespace vorlen {

// The tokens are views into the text, so they must not outlive it. Repeated or trailing spaces
// give no empty tokens, which lets callers use front() on a token without a check.
std::vector<std::string_view> SplitAtSpaces(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of non-white-space characters after the name at `pos` (empty when none).
std::string_view ValueAfter(std::string_view line, std::size_t pos, std::size_t name_size) {
  std::size_t start = pos + name_size;
  while (start < line.size() && IsSpace(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  return line.substr(start, end - start);
}

}  // namespace

void CheckArguments(ProcessReaderState& state, std::string_view line,
                    std::span<const std::string_view> accepted) {
  const std::vector<std::string_view> tokens = SplitAtSpaces(line);
  if (tokens.size() < 2) {
    ReportProcessError(state, "Command has no argument");
    return;
  }
  // Token 0 is the command word and is not checked. Requiring a letter after the '-' lets a
  // negative number such as -5 pass as a value.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (token.size() < 2 || token[0] != '-' || !IsAsciiLetter(token[1])) continue;
    if (std::find(accepted.begin(), accepted.end(), token) == accepted.end()) {
      ReportProcessError(state, "Invalid argument %s", std::string(token).c_str());
    }
  }
}

void CheckArguments(ProcessReaderState& state, std::string_view line, const CommandTable& table) {
  std::vector<std::string_view> names;
  names.reserve(table.rows.size());
  for (const ArgumentRow& row : table.rows) names.push_back(row.name);
  CheckArguments(state, line, names);
}

// Say accepted is 0 to 100 and kept is 0 to 10. Then 50 becomes 10 with a warning, while 200
// reports the row's fault and becomes 10 without the warning. A row with no accepted range takes
// every value, and one with no kept range returns the value unchanged.
double JudgeRow(ProcessReaderState& state, const ArgumentRow& row, double value) {
  const ArgumentScope scope(state, row.name);
  const bool accepted = !row.accepted || row.accepted->Contains(value);
  if (!accepted && !row.fault.empty()) {
    ReportProcessError(state, "%s", std::string(row.fault).c_str());
  }
  if (!row.kept) return value;
  double used = value;
  std::string why;
  if (value < row.kept->low) {
    used = row.kept->low;
    why = fmt::format("is below {:g}", used);
  } else if (value > row.kept->high) {
    used = row.kept->high;
    why = fmt::format("is above {:g}", used);
  }
  // A value already reported as a fault needs no second line.
  if (used != value && accepted) ReportClamp(state, row.name, value, why, used);
  return used;
}

// A missing required argument still goes to ReadDecimalArgument, which reports it and returns 0;
// that 0 is then judged like a written value. The default of an optional argument is judged too.
float ReadDecimalRow(ProcessReaderState& state, std::string_view line, const ArgumentRow& row) {
  const ArgumentScope scope(state, row.name);
  float value = static_cast<float>(row.default_value);
  if (row.required() || HasArgument(line, row.name)) {
    value = ReadDecimalArgument(state, line, row.name);
  }
  return static_cast<float>(JudgeRow(state, row, value));
}

std::int32_t ReadIntegerRow(ProcessReaderState& state, std::string_view line,
                            const ArgumentRow& row) {
  const ArgumentScope scope(state, row.name);
  std::int32_t value = static_cast<std::int32_t>(row.default_value);
  if (row.required() || HasArgument(line, row.name)) {
    value = ReadIntArgument(state, line, row.name);
  }
  return static_cast<std::int32_t>(JudgeRow(state, row, value));
}

// Apply this once, after judging. A written 500 becomes 0.5 for kNanometres in every case, but for
// kLateral only when use_nm is already set, so that flag must be known before lateral lengths are
// scaled.
float ScaleRow(const ProcessReaderState& state, const ArgumentRow& row, float value) {
  switch (row.scale) {
    case ArgumentScale::kNanometres:
      return value / 1000.0f;
    case ArgumentScale::kLateral:
      return state.use_nm ? value / 1000.0f : value;
    case ArgumentScale::kNone:
      break;
  }
  return value;
}

std::optional<std::size_t> FindArgument(std::string_view line, std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A hit inside a longer word is passed over and the search resumes one character on. In "-scolor
  // 1 -sc 2" the name -sc is first met at 0, fails because 'o' follows, and is accepted at 10.
  for (std::size_t pos = line.find(name); pos != std::string_view::npos;
       pos = line.find(name, pos + 1)) {
    const std::size_t end = pos + name.size();
    const bool starts = pos == 0 || IsSpace(line[pos - 1]);
    const bool ends = end == line.size() || IsSpace(line[end]);
    if (starts && ends) return pos;
  }
  return std::nullopt;
}

std::string ReadStringArgument(ProcessReaderState& state, std::string_view line,
                               std::string_view name) {
  const std::string name_text(name);
  const auto pos = FindArgument(line, name);
  if (!pos) {
    ReportProcessError(state, "Argument %s not found", name_text.c_str());
    return {};
  }
  const std::string_view value = ValueAfter(line, *pos, name.size());
  if (value.empty()) {
    ReportProcessError(state, "No string found reading %s argument", name_text.c_str());
  } else if (value.front() == '-') {
    // The value was left out and the next argument's name taken in its place.
    ReportProcessError(state, "Invalid character '-' in argument");
  }
  return std::string(value);
}

// The scan finds where the number ends and how large it is before std::from_chars converts it,
// because from_chars takes no leading '+' and reports overflow and underflow with the same code.
std::optional<float> ParseDecimal(std::string_view token) {
  std::size_t pos = 0;
  const bool negative = pos < token.size() && token[pos] == '-';
  if (pos < token.size() && (token[pos] == '+' || token[pos] == '-')) ++pos;
  const std::size_t mantissa_start = pos;
  std::size_t digits = 0;
  // Decimal exponent of the leading non-zero digit, to tell overflow from underflow.
  std::int64_t lead_exponent = 0;
  bool seen_nonzero = false;
  std::int64_t integer_digits = 0;
  while (pos < token.size() && IsDigit(token[pos])) {
    if (!seen_nonzero && token[pos] != '0') seen_nonzero = true;
    if (seen_nonzero) ++integer_digits;
    ++digits;
    ++pos;
  }
  // For 123 the leading digit stands for hundreds, so this gives 2; for 0.002 the fraction loop
  // below sets -3.
  if (seen_nonzero) lead_exponent = integer_digits - 1;
  if (pos < token.size() && token[pos] == '.') {
    ++pos;
    std::int64_t place = 0;
    while (pos < token.size() && IsDigit(token[pos])) {
      ++place;
      if (!seen_nonzero && token[pos] != '0') {
        seen_nonzero = true;
        lead_exponent = -place;
      }
      ++digits;
      ++pos;
    }
  }
  if (digits == 0) return std::nullopt;
  // The exponent counts only when a digit follows the 'e' and its sign. For "5em" the end stays
  // behind the 5 and the value is 5.
  std::size_t end = pos;
  std::int64_t exponent = 0;
  if (pos < token.size() && (token[pos] == 'e' || token[pos] == 'E')) {
    std::size_t p = pos + 1;
    bool exponent_negative = false;
    if (p < token.size() && (token[p] == '+' || token[p] == '-')) {
      exponent_negative = token[p] == '-';
      ++p;
    }
    if (p < token.size() && IsDigit(token[p])) {
      while (p < token.size() && IsDigit(token[p])) {
        // Further digits are skipped so that a very long exponent cannot overflow the 64-bit sum.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[p] - '0');
        ++p;
      }
      if (exponent_negative) exponent = -exponent;
      end = p;
    }
  }
  // Zeros stay zero whatever the exponent, and lead_exponent means nothing without a non-zero
  // digit, so this must come before the range decision below.
  if (!seen_nonzero) return negative ? -0.0f : 0.0f;

  float value = 0.0f;
  const char* first = token.data() + mantissa_start;
  const char* last = token.data() + end;
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    // 123e40 gives 2 + 40 = 42 and is refused; 0.002e-45 gives -3 - 45 = -48 and becomes 0.
    if (lead_exponent + exponent >= 0) return std::nullopt;  // beyond the float range
    value = 0.0f;                                            // too small: rounds to zero
  } else if (result.ec != std::errc() || result.ptr != last) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

float ReadDecimalArgument(ProcessReaderState& state, std::string_view line,
                          std::string_view name) {
  const std::string name_text(name);
  const auto pos = FindArgument(line, name);
  if (!pos) {
    ReportProcessError(state, "Argument %s not found", name_text.c_str());
    return 0.0f;
  }
  const auto value = ParseDecimal(ValueAfter(line, *pos, name.size()));
  if (!value) {
    ReportProcessError(state, "No decimal number found reading %s argument", name_text.c_str());
    return 0.0f;
  }
  return *value;
}

// The first fault ends the reading: for three values and the text "10 x 30" the result is 10, 0,
// 0.
void ReadIntArguments(ProcessReaderState& state, std::string_view line, std::string_view name,
                      std::span<std::int32_t> values) {
  std::fill(values.begin(), values.end(), 0);
  const std::string name_text(name);
  const auto pos = FindArgument(line, name);
  if (!pos) {
    ReportProcessError(state, "Argument %s not found", name_text.c_str());
    return;
  }
  const std::vector<std::string_view> tokens = SplitAtSpaces(line.substr(*pos));
  // tokens[0] is the name itself.
  if (tokens.size() < 2) {
    ReportProcessError(state, "No integer value or values found reading argument %s",
                       name_text.c_str());
    return;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i + 1 >= tokens.size()) {
      ReportProcessError(state, "Argument %s should be followed by %d integer(s)",
                         name_text.c_str(), static_cast<int>(values.size()));
      return;
    }
    const std::string_view token = tokens[i + 1];
    // A leading '-' is taken for the next argument's name, so a negative integer is reported as a
    // missing value too.
    if (token.front() == '-') {
      ReportProcessError(state, "Not enough integer values found reading argument %s",
                         name_text.c_str());
      return;
    }
    std::int64_t value = 0;
    bool valid = true;
    for (const char c : token) {
      if (!IsDigit(c)) {
        valid = false;
        break;
      }
      value = value * 10 + (c - '0');
      // Never wrap around to a small number: too large is no integer at all.
      if (value > std::numeric_limits<std::int32_t>::max()) {
        valid = false;
        break;
      }
    }
    if (!valid) {
      ReportProcessError(state, "Non integer value or values found reading argument %s",
                         name_text.c_str());
      return;
    }
    values[i] = static_cast<std::int32_t>(value);
  }
}

std::int32_t ReadIntArgument(ProcessReaderState& state, std::string_view line,
                             std::string_view name) {
  std::int32_t value = 0;
  ReadIntArguments(state, line, name, std::span<std::int32_t>(&value, 1));
  return value;
}

}  // namespace vorlen
