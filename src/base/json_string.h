#pragma once
// Texts as JSON strings, for the files and pages that carry names and paths.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vorlen {

// text quoted and escaped as a JSON string. in_script also escapes '<', '>' and '&', so
// the string can stand inside an HTML page's script element ("</script>" never appears).
inline std::string JsonString(std::string_view text, bool in_script = false) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || (in_script && (ch == '<' || ch == '>' || ch == '&'))) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += ch;
    }
  }
  out += "\"";
  return out;
}

}  // namespace vorlen
