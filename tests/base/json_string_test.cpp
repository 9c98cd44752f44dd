#include "base/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlen {
namespace {

// Escapes, UTF-8 kept whole, and every kind of malformed byte sequence replaced by U+FFFD
// (one per byte that starts no well-formed sequence), so that a JSON reader that checks
// its input takes the text.
TEST(JsonString, EscapesAndKeepsOnlyWellFormedUtf8) {
  const std::string kBad = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "field oxide", "\"field oxide\""},
      {"escapes", "a\"b\\c\nd\te\x01", "\"a\\\"b\\\\c\\nd\\te\\u0001\""},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"Latin-1 byte", "r\xE9sist", "\"r" + kBad + "sist\""},
      {"stray continuation", "a\x80" "b", "\"a" + kBad + "b\""},
      {"cut short at the end", "a\xE2\x82", "\"a" + kBad + kBad + "\""},
      {"overlong two bytes", "\xC0\xAF", "\"" + kBad + kBad + "\""},
      {"overlong three bytes", "\xE0\x80\xAF", "\"" + kBad + kBad + kBad + "\""},
      {"surrogate", "\xED\xA0\x80", "\"" + kBad + kBad + kBad + "\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + kBad + kBad + kBad + kBad + "\""},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
  EXPECT_EQ(JsonString("</script>&", true), "\"\\u003c/script\\u003e\\u0026\"");
}

}  // namespace
}  // namespace vorlen
