/*
 * Checks the functions that pick named arguments out of a command line of the process language:
 * finding a name, reading the text, decimal or integers after it, and reporting names the command
 * does not know. Lines go in as plain strings, and each case of a reading function gets a fresh
 * Reader, so the log holds the messages of that case alone. A fault does not throw or end the
 * reading: it adds a message to the log, and the caller still gets a value, such as 0 or the
 * integers read so far. The message texts are compared in full, so changing their wording means
 * changing these tables.
 */
#include "process/process_arguments.h"

#include <array>
#include <cmath>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

using ::testing::ElementsAreArray;

// A state whose faults are reported without a line number ("Error: ...").
struct Reader {
  // The order of the members matters: they are initialised from top to bottom, the log needs the
  // sink, and the state needs the log and the colours. The sink is kept here as well so that a
  // test can read back what was logged.
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  MessageLog log{sink};
  ColorTable colors;
  ProcessReaderState state{log, colors};
  std::vector<std::string> Lines() const { return sink->Lines(); }
};

// The longest start of the token that forms a number counts and the rest is ignored: "100nm" gives
// 100, and "1e+" gives 1 because an exponent without digits is not part of the number. The two
// ends of the range differ: "1e-50" is too small for a float and becomes 0, while "1e39" is too
// large and gives no value.
TEST(ParseDecimalTest, ReadsTheLeadingNumberOfAToken) {
  struct Case {
    const char* token;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"0", 0.0f},         {"12.5", 12.5f},     {"-5", -5.0f},      {"+7", 7.0f},
      {".5", 0.5f},        {"5.", 5.0f},        {"1e3", 1000.0f},   {"2.5E-1", 0.25f},
      {"100nm", 100.0f},   {"1e", 1.0f},        {"1e+", 1.0f},      {"3,5", 3.0f},
      {"1e-50", 0.0f},     {"0.000", 0.0f},     {"", std::nullopt}, {"-", std::nullopt},
      {".", std::nullopt}, {"abc", std::nullopt},
      // Not finite or beyond the float range: never a number.
      {"inf", std::nullopt}, {"-infinity", std::nullopt}, {"nan", std::nullopt},
      {"NAN", std::nullopt}, {"1e39", std::nullopt},      {"-4e38", std::nullopt},
      {"1e999999999999999", std::nullopt},
      // Hexadecimal is not part of the number form.
      {"0x10", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const auto value = ParseDecimal(c.token);
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (value) {
      EXPECT_EQ(*value, *c.expected);
    }
  }
  // Rounded once, straight to float, the way a float conversion does.
  EXPECT_EQ(*ParseDecimal("0.1"), 0.1f);
  // This text rounds to the largest finite float, so the range check must let it through although
  // 1e39 is refused.
  EXPECT_EQ(*ParseDecimal("3.4028234e38"), 3.4028234e38f);
}

// The result is the offset of the name's hyphen in the line. In the second case -scolor at 11 only
// begins with the name, so the search must go on to the real -sc at 25. A tab before the name
// separates as a space does.
TEST(FindArgumentTest, MatchesWholeTokensOnly) {
  struct Case {
    const char* line;
    const char* name;
    std::optional<std::size_t> pos;
  };
  const Case cases[] = {
      {"deposition -scolor beige", "-sc", std::nullopt},
      {"deposition -scolor beige -sc 0.5", "-sc", 25},
      {"deposition -sc 0.5 -scolor beige", "-scolor", 19},
      {"settings -version 4 -legend", "-legend", 20},
      {"settings -version 4\t-legend", "-legend", 20},
      {"settings -version 4 -legends", "-legend", std::nullopt},
      {"x-legend -legend", "-legend", 9},
      {"", "-x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + c.name);
    EXPECT_EQ(FindArgument(c.line, c.name), c.pos);
  }
}

// A value starting with a hyphen is most likely the next argument's name, so it is reported, yet
// the text is still returned. A missing value or name gives the empty string.
TEST(StringArgumentTest, ReportsMissingAndHyphenValuesButKeepsWhatWasRead) {
  struct Case {
    const char* line;
    const char* value;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"gds -cell TOP", "TOP", {}},
      {"gds -cell   TOP extra", "TOP", {}},
      {"gds -cell \xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", {}},  // UTF-8 passes through
      {"gds -cell", "", {"Error: No string found reading -cell argument"}},
      {"gds -cell -name", "-name", {"Error: Invalid character '-' in argument"}},
      {"gds -cells TOP", "", {"Error: Argument -cell not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Reader r;
    EXPECT_EQ(ReadStringArgument(r.state, c.line, "-cell"), c.value);
    EXPECT_THAT(r.Lines(), ElementsAreArray(c.log));
    // The error flag must agree with the log: set as soon as a message was written, clear
    // otherwise.
    EXPECT_EQ(r.state.error, !c.log.empty());
  }
}

// A hyphen does not rule a value out here: "-3e2" is read as -300, whereas "-y" holds no number
// and is a fault. As 0 is also a valid value, only the log tells a fault from a real 0.
TEST(DecimalArgumentTest, FaultsCountAsZero) {
  struct Case {
    const char* line;
    float value;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"location -x 12.5", 12.5f, {}},
      {"location -x -3e2", -300.0f, {}},
      {"location -x", 0.0f, {"Error: No decimal number found reading -x argument"}},
      {"location -x -y 5", 0.0f, {"Error: No decimal number found reading -x argument"}},
      {"location -x inf", 0.0f, {"Error: No decimal number found reading -x argument"}},
      {"location -x nan", 0.0f, {"Error: No decimal number found reading -x argument"}},
      {"location -x 1e40", 0.0f, {"Error: No decimal number found reading -x argument"}},
      {"location -xx 4", 0.0f, {"Error: Argument -x not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Reader r;
    EXPECT_EQ(ReadDecimalArgument(r.state, c.line, "-x"), c.value);
    EXPECT_THAT(r.Lines(), ElementsAreArray(c.log));
  }
}

// The message depends on what stops the reading. After at least one value, the end of the line, a
// token starting with a hyphen and a token that is not plain digits each have their own text, so
// "-2" and "+2" are reported differently. Reading ends at the first fault: in "1 2.0 3 4" the 3
// and 4 are not stored.
TEST(IntArgumentsTest, ReadsPlainDigitStringsAndKeepsValuesBeforeAFault) {
  struct Case {
    const char* line;
    std::array<std::int32_t, 4> values;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"coating -color 255 128 0 50", {255, 128, 0, 50}, {}},
      {"coating -color  1   2 3 4 -alpha 1", {1, 2, 3, 4}, {}},
      {"coating -color 255 128 0",
       {255, 128, 0, 0},
       {"Error: Argument -color should be followed by 4 integer(s)"}},
      {"coating -color", {0, 0, 0, 0},
       {"Error: No integer value or values found reading argument -color"}},
      {"coating -color 1 2 -alpha 1",
       {1, 2, 0, 0},
       {"Error: Not enough integer values found reading argument -color"}},
      {"coating -color 1 -2 3 4",
       {1, 0, 0, 0},
       {"Error: Not enough integer values found reading argument -color"}},
      {"coating -color 1 2.0 3 4",
       {1, 0, 0, 0},
       {"Error: Non integer value or values found reading argument -color"}},
      {"coating -color 1 +2 3 4",
       {1, 0, 0, 0},
       {"Error: Non integer value or values found reading argument -color"}},
      // Too large for 32 bits: never wraps to a small value.
      {"coating -color 4294967297 2 3 4",
       {0, 0, 0, 0},
       {"Error: Non integer value or values found reading argument -color"}},
      {"coating -color 2147483647 2 3 4", {2147483647, 2, 3, 4}, {}},
      {"coating -colors 1 2 3 4", {0, 0, 0, 0}, {"Error: Argument -color not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Reader r;
    // The nines show that every slot is overwritten: those without a value become 0, even when the
    // name is not found at all.
    std::array<std::int32_t, 4> values{9, 9, 9, 9};
    ReadIntArguments(r.state, c.line, "-color", values);
    EXPECT_EQ(values, c.values);
    EXPECT_THAT(r.Lines(), ElementsAreArray(c.log));
  }
}

// Checking goes on after an unknown name, so one line can give several messages, in the order of
// the names. Names are case-sensitive: -dx is known and -Dx is not. Unlike FindArgument, which
// accepts a tab before a name, this check splits at spaces only.
TEST(CheckArgumentsTest, ReportsEveryUnknownNameAndABareCommand) {
  struct Case {
    const char* line;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"location -x 0 -y 0 -dx 1 -dy 1", {}},
      {"location -x -5 -y 0", {}},  // a negative value is not a name
      {"location -x 0 -z 1 -Dx 2",
       {"Error: Invalid argument -z", "Error: Invalid argument -Dx"}},
      {"location", {"Error: Command has no argument"}},
      {"location   ", {"Error: Command has no argument"}},
      // Tabs do not separate here: the whole run is one token.
      {"location -x\t0", {"Error: Invalid argument -x\t0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Reader r;
    CheckArguments(r.state, c.line, Table("location"));
    EXPECT_THAT(r.Lines(), ElementsAreArray(c.log));
  }
}

}  // namespace
}  // namespace vorlen
