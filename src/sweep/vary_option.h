#pragma once
// One varied argument of a sweep: `NAME.ARG=V1,V2,...` (the values in the order given) or
// `NAME.ARG=FROM:TO:COUNT` (COUNT equally spaced values, both ends included). NAME.ARG is
// the target of a `--set` override: a step's -name, `settings`, `location` or a step number,
// then the argument without its hyphen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

struct VaryOption {
  std::string target;                // NAME.ARG
  std::string step;                  // NAME
  std::string argument;              // ARG
  std::vector<std::string> values;   // what a grid takes, as the process file would say it
  bool is_range = false;             // given as FROM:TO:COUNT
  double from = 0.0;                 // a range's ends, where random draws fall
  double to = 0.0;
  bool integral = false;             // draws are rounded to whole numbers (the caller
                                     // sets it for arguments that take whole numbers)
};

// Parses one --vary text; on a fault returns nothing and sets *error to the reason.
std::optional<VaryOption> ParseVaryOption(std::string_view text, std::string* error);

// A number as a value is written into a process file: the shortest text that reads back as
// the same double after rounding to ten significant digits ("1020", "0.1", "2.5e-05").
std::string FormatSweepValue(double value);

}  // namespace vorlen
