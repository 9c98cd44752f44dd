#pragma once
// Range checks of numeric command-line options whose faults give the range as a person
// writes it ("above 0", "0 or more", "100 to 8192") instead of printing the largest double.

#include <cmath>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace vorlen {

// "Value V not in range: RANGE", or "" when the value is a finite number inside it.
template <typename Inside>
CLI::Validator RangeCheck(std::string range, Inside inside) {
  return CLI::Validator(
      [range, inside](const std::string& text) -> std::string {
        double value = 0.0;
        if (!CLI::detail::lexical_cast(text, value)) return "Value " + text + " is not a number";
        if (std::isfinite(value) && inside(value)) return std::string();
        return fmt::format("Value {} not in range: {}", text, range);
      },
      range);
}

inline CLI::Validator Above(double low) {
  return RangeCheck(fmt::format("above {:g}", low), [low](double v) { return v > low; });
}

inline CLI::Validator AtLeast(double low) {
  return RangeCheck(fmt::format("{:g} or more", low), [low](double v) { return v >= low; });
}

inline CLI::Validator Between(double low, double high) {
  return RangeCheck(fmt::format("{:g} to {:g}", low, high),
                    [low, high](double v) { return v >= low && v <= high; });
}

}  // namespace vorlen
