#pragma once
// Lists on the command line and in files are comma-separated: "1,2,3", "X0,Y0,X1,Y1".

#include <string_view>
#include <vector>

namespace vorlen {

// The pieces between commas, empty ones included (so "1,,2" has three and "" one); the
// views point into text.
inline std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

}  // namespace vorlen
