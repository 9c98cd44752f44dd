#pragma once
// Texts as JSON strings, for the files and pages that carry names and paths.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vorlen {

// The length of the well-formed UTF-8 sequence that starts text[i] (1 to 4), or 0 when the
// bytes there are not one (a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate or a code point above U+10FFFF).
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// text quoted and escaped as a JSON string. in_script also escapes '<', '>' and '&', so
// the string can stand inside an HTML page's script element ("</script>" never appears).
// JSON is UTF-8: a byte that is not part of a well-formed sequence (a name typed in another
// encoding) becomes U+FFFD, so that readers that check take the text.
inline std::string JsonString(std::string_view text, bool in_script = false) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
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
