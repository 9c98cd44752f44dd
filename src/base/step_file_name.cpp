/*
 * Formats a step's number and title into one name, which the file variant then cleans and extends.
 */
#include "base/step_file_name.h"

#include <fmt/format.h>

#include "base/platform.h"

namespace vorlen {

std::string StepName(std::int32_t number, std::string_view title) {
  // Pads to at least three digits: 7 gives "007", 1000 stays "1000".
  return fmt::format("{:03d} {}", number, title);
}

std::string StepFileName(std::int32_t number, std::string_view title, std::string_view extension) {
  std::string name = FileNameWithinRules(StepName(number, title));
  // Joined after the cleaning, so the extension stays exactly as passed.
  name += extension;
  return name;
}

}  // namespace vorlen
