/*
 * Parses the text of a varied argument into a VaryOption and writes sweep numbers as text.
 * ParseVaryOption splits at the equals sign, tidies the name, and then treats the values as a
 * range if they hold a colon and as a comma list otherwise. Range values are computed and pass
 * through FormatSweepValue, while list values stay as the user typed them. Faults come back as an
 * empty optional with the reason in the error string.
 */
#include "sweep/vary_option.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace vorlen {

namespace {

// The whole text has to be a finite number: 1.5um is refused because strtod stops at the u, and
// 1e999 because it overflows to infinity.
std::optional<double> ParseNumber(std::string_view text) {
  // Without this check strtod would stop right at the end of the empty text and the result would
  // pass as 0.
  if (text.empty()) return std::nullopt;
  // strtod needs a terminated string, which a view into a longer text does not give.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Stricter than ParseNumber: from_chars takes no leading space or plus sign, and 10x, 2.5 or a
// count too large for the type are refused.
std::optional<long long> ParseCount(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty parts are kept so that callers can reject them: 1,,2 gives three parts, the middle one
// empty. The parts point into the given text and are valid only as long as it is.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

// Ten digits keep every float the engine holds exact while the steps of a range such as
// 0:1:3 (0.333...) do not print their binary noise.
std::string FormatSweepValue(double value) {
  // Printing to ten digits and reading back drops the noise, and the second format then finds the
  // shortest text. The sum of 0.1 and 0.2 comes out as 0.3.
  const double rounded = std::strtod(fmt::format("{:.10g}", value).c_str(), nullptr);
  // Negative zero compares equal as well, so it is written without its sign.
  if (rounded == 0.0) return "0";
  return fmt::format("{}", rounded);
}

std::optional<VaryOption> ParseVaryOption(std::string_view text, std::string* error) {
  auto fail = [&](std::string reason) -> std::optional<VaryOption> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return fail(fmt::format("'{}' is not NAME.ARG=VALUES", text));
  }
  VaryOption option;
  option.target = std::string(text.substr(0, equals));
  // Splits at the last dot, so a step name may contain dots itself: a.b.depth is argument depth of
  // step a.b.
  const std::size_t dot = option.target.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == option.target.size()) {
    return fail(fmt::format("'{}' names no step and argument (NAME.ARG)", option.target));
  }
  option.step = option.target.substr(0, dot);
  option.argument = option.target.substr(dot + 1);
  // One hyphen before the argument is accepted and dropped, and the target is rebuilt from the
  // parts, so e.-depth and e.depth end up the same.
  if (!option.argument.empty() && option.argument[0] == '-') option.argument.erase(0, 1);
  option.target = option.step + "." + option.argument;

  const std::string_view values = text.substr(equals + 1);
  if (values.empty()) return fail(fmt::format("{} has no values", option.target));
  if (values.find(':') != std::string_view::npos) {
    const auto parts = Split(values, ':');
    if (parts.size() != 3) {
      return fail(fmt::format("'{}' is not FROM:TO:COUNT", values));
    }
    const auto from = ParseNumber(parts[0]);
    const auto to = ParseNumber(parts[1]);
    const auto count = ParseCount(parts[2]);
    if (!from) return fail(fmt::format("FROM '{}' of {} is not a number", parts[0], option.target));
    if (!to) return fail(fmt::format("TO '{}' of {} is not a number", parts[1], option.target));
    if (!count || *count < 1 || *count > 100000) {
      return fail(fmt::format("COUNT '{}' of {} is not a whole number from 1 to 100000", parts[2],
                              option.target));
    }
    // A single value cannot include two different ends, so this is refused instead of picking one
    // of them.
    if (*count == 1 && *from != *to) {
      return fail(fmt::format("{} takes one value from {} to {}: give COUNT 2 or more, or FROM = TO",
                              option.target, parts[0], parts[1]));
    }
    option.is_range = true;
    option.from = *from;
    option.to = *to;
    for (long long i = 0; i < *count; ++i) {
      // The ends exactly as given; the values between from the ends, not by adding steps.
      const double t = *count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(*count - 1);
      // For 0:10:5 the values are 0, 2.5, 5, 7.5 and 10. The last one takes TO directly, so
      // rounding in the formula cannot shift it.
      const double value = i + 1 == *count ? *to : *from + (*to - *from) * t;
      option.values.push_back(FormatSweepValue(value));
    }
    return option;
  }
  for (std::string_view value : Split(values, ',')) {
    if (value.empty()) return fail(fmt::format("{} has an empty value in '{}'", option.target, values));
    // The text is not checked as a number here, and repeated values are kept.
    option.values.emplace_back(value);
  }
  return option;
}

}  // namespace vorlen
