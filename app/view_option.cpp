/*
 * Splits the text at commas, converts each field strictly, then checks the count before the
 * ranges, so values[1] and values[2] are read only once three numbers exist.
 */
#include "view_option.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace vorlen {

namespace {
// A whole field as a finite number (no leading '+', no trailing text).
std::optional<double> Number(const std::string& field) {
  double value = 0.0;
  const char* end = field.data() + field.size();
  const auto [ptr, ec] = std::from_chars(field.data(), end, value);
  // from_chars also accepts "inf" and "nan", so the finite test has to reject them.
  if (ec != std::errc() || ptr != end || field.empty() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}
}  // namespace

std::optional<ViewState> ParseViewOption(const std::string& text, std::string* error) {
  std::vector<std::string> fields(1);
  for (const char c : text) {
    if (c == ',') {
      fields.emplace_back();
    } else if (c != ' ') {
      // Spaces are dropped even inside a number: "1 0,20,1" gives 10, 20 and 1.
      fields.back() += c;
    }
  }
  std::vector<double> values;
  for (const std::string& field : fields) {
    const std::optional<double> value = Number(field);
    if (!value) break;
    values.push_back(*value);
  }
  // Both sizes matter: "1,2,x" leaves two values, while "1,2,3,x" leaves three values but four
  // fields.
  if (fields.size() != 3 || values.size() != 3) {
    if (error) *error = "expected AZIMUTH,ELEVATION,ZOOM: three numbers separated by commas";
    return std::nullopt;
  }
  if (values[1] < 0.0 || values[1] > 90.0) {
    if (error) *error = "the elevation must be in the range 0 to 90 degrees";
    return std::nullopt;
  }
  if (!(values[2] > 0.0)) {
    if (error) *error = "the zoom must be greater than 0";
    return std::nullopt;
  }
  return ViewState{values[0], values[1], values[2]};
}

}  // namespace vorlen
