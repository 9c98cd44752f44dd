/*
 * Checks how colour text becomes a table: one line is parsed into a name and three integers, a
 * file is loaded line by line, and names are looked up in the result. The parser is tested alone
 * on strings, then through files that a fixture writes to a scratch directory, and last on the
 * colour file in the source tree. LoadColorTable returns 0 on success and 1 on a fault, and
 * entries read before a bad line stay in the table.
 */
#include "process/color_table.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/platform.h"

namespace vorlen {
namespace {

// The second token must be there but need not be a colour code: "x" and "#F5F5DC" give the same
// entry. A line starting with # matches here, so skipping comments is the file loader's work, not
// the parser's.
TEST(ParseColorLineTest, FollowsTheNameTokenAndCommaForm) {
  struct Case {
    const char* line;
    bool matches;
    ColorEntry entry;
  };
  const Case cases[] = {
      {"beige x 245, 245, 220", true, {"beige", 245, 245, 220}},
      {"beige x 245,245,220", true, {"beige", 245, 245, 220}},
      {"  beige\t#F5F5DC \t245,\t245,  220 trailing words", true, {"beige", 245, 245, 220}},
      {"hot x 300, -1, +7", true, {"hot", 300, -1, 7}},  // stored as read
      {"beige 245, 245, 220", false, {}},                // second token missing
      {"beige x 245 245 220", false, {}},                // commas missing
      {"beige x 245 , 245, 220", false, {}},             // comma must follow the number
      {"beige x 245, 245,", false, {}},
      {"beige x", false, {}},
      {"beige x 2147483648, 0, 0", false, {}},  // beyond 32 bits: no value to store
      {"# x 1, 2, 3", true, {"#", 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ColorEntry entry;
    ASSERT_EQ(ParseColorLine(c.line, entry), c.matches);
    if (!c.matches) continue;
    EXPECT_EQ(entry.name, c.entry.name);
    EXPECT_EQ(entry.red, c.entry.red);
    EXPECT_EQ(entry.green, c.entry.green);
    EXPECT_EQ(entry.blue, c.entry.blue);
  }
}

class ColorFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlen_colors_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "_" + std::to_string(ProcessId()));  // other builds run the same test at once
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode keeps \r\n as written on every platform. The unnamed stream closes at the end of
  // its statement, so the file is complete before the path is returned. The file name is fixed, so
  // a second call in one test overwrites the first file.
  std::filesystem::path Write(const std::string& text) {
    const auto path = dir_ / "colors.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

// Four of the seven lines become entries: the comment, the empty line and the line of blanks with
// its carriage return are skipped, and both lines named red are kept. The last line has no line
// break and must still be read.
TEST_F(ColorFileTest, LoadsEntriesInFileOrderAndFindsTheFirstOfAName) {
  const auto path = Write("# header\n\n \t\r\nred #FF0000 255, 0, 0\r\nRED x 1, 1, 1\nred x 9, 9, 9\n"
                          "beige x 245,245,220");
  ColorTable table;
  ASSERT_EQ(LoadColorTable(path, table), 0);
  ASSERT_EQ(table.entries.size(), 4u);
  const ColorEntry* red = table.Find("red");
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->red, 255);
  EXPECT_EQ(table.Find("RED")->red, 1);
  EXPECT_EQ(table.Find("beige")->blue, 220);
  EXPECT_EQ(table.Find("Red"), nullptr);
  EXPECT_EQ(table.Find("re"), nullptr);
  EXPECT_EQ(table.Find(""), nullptr);
  // Loading again replaces the table rather than doubling it.
  ASSERT_EQ(LoadColorTable(path, table), 0);
  EXPECT_EQ(table.entries.size(), 4u);
  // Another table is another value: loading it leaves the first as it was.
  ColorTable other;
  // This overwrites the file the first table came from, so red staying 255 there also shows that
  // lookups do not go back to the file.
  ASSERT_EQ(LoadColorTable(Write("red x 1, 2, 3\n"), other), 0);
  EXPECT_EQ(other.Find("red")->red, 1);
  EXPECT_EQ(table.Find("red")->red, 255);
  EXPECT_EQ(table.entries.size(), 4u);
}

TEST_F(ColorFileTest, FaultsAndEmptyFiles) {
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::size_t entries;
  };
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"comments only", "# a\n#b\n\n", 0, 0},
      {"bad line stops the reading", "a x 1, 2, 3\nb 1, 2, 3\nc x 1, 2, 3\n", 1, 1},
      {"blanks before # make a colour line", "a x 1, 2, 3\n  # not a comment\n", 1, 1},
      // A line of 1100 bytes comes as two pieces; the second is no colour line.
      {"long line", "a x 1, 2, 3" + std::string(1100, ' ') + "x\n", 1, 1},
  };
  ColorTable table;
  // One table serves all cases, so the counts also show that a load drops the entries of the case
  // before. In the long line case the result 1 proves the split: read whole, the line would pass,
  // as text after the third number is allowed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadColorTable(Write(c.text), table), c.result);
    EXPECT_EQ(table.entries.size(), c.entries);
  }
  // The last case left one entry in the table, so the empty check below shows that a path that
  // cannot be read leaves no old entries behind.
  EXPECT_EQ(LoadColorTable(dir_ / "missing.txt", table), 1);
  EXPECT_EQ(LoadColorTable(dir_, table), 1);
  EXPECT_TRUE(table.entries.empty());
}

TEST(ShippedColorsTest, HoldsTheX11NamesInBothSpellings) {
  const std::filesystem::path path = std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt";
  ColorTable table;
  // A result of 0 covers the whole file, since loading stops with 1 at the first bad line; the
  // samples below only check values.
  ASSERT_EQ(LoadColorTable(path, table), 0);
  struct Case {
    const char* name;
    int r, g, b;
  };
  const Case cases[] = {{"beige", 245, 245, 220}, {"LightBlue", 173, 216, 230},
                        {"lightblue", 173, 216, 230}, {"gray50", 127, 127, 127},
                        {"white", 255, 255, 255},   {"black", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColorEntry* entry = table.Find(c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->red, c.r);
    EXPECT_EQ(entry->green, c.g);
    EXPECT_EQ(entry->blue, c.b);
  }
  for (const ColorEntry& entry : table.entries) {
    EXPECT_EQ(entry.name.find(' '), std::string::npos);
  }
}

}  // namespace
}  // namespace vorlen
