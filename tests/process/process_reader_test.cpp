#include "process/process_reader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/platform.h"
#include "process/color_table.h"
#include "read_text.h"

namespace vorlen {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::kHeader;

// The colours these files name.
const ColorTable kColors{{{"beige", 245, 245, 220}}};

// Passes the local colours on, since the shared helper knows no colour names by default. Inside
// namespace vorlen a plain `testing::` means vorlen::testing, so names from GoogleTest need the
// leading `::`.
testing::ReadResult ReadText(std::string_view text) { return testing::ReadText(text, kColors); }

class ProcessReaderTest : public ::testing::Test {};

TEST_F(ProcessReaderTest, CompleteFileReadsWithoutFault) {
  const auto r = ReadText(
      "settings -version 4 -N 400 -legend\n"
      "location -x 0 -y 0 -dx 20 -dy 10\n"
      "gds -cell TOP\n"
      "deposition -name ox -type oxide -thickness 200 -scolor beige\n");
  EXPECT_EQ(r.result, 0);
  EXPECT_THAT(r.log, IsEmpty());
  EXPECT_EQ(r.file.grid_n, 400);
  EXPECT_EQ(r.file.show_legend, 1.0f);
  EXPECT_EQ(r.file.show_heights, 0.0f);
  EXPECT_EQ(r.file.cell_name, "TOP");
  EXPECT_EQ(r.file.window_dx, 20.0f);
  EXPECT_EQ(r.file.window_dy, 10.0f);
  // The substrate is put in front without any command, so one deposition gives two steps.
  ASSERT_EQ(r.file.steps.size(), 2u);
  EXPECT_EQ(r.file.steps[0].kind, StepType::Substrate);
  EXPECT_EQ(r.file.steps[0].title, "Substrate");
  EXPECT_EQ(r.file.steps[1].kind, StepType::Deposition);
  EXPECT_EQ(r.file.steps[1].title, "ox deposition");
}

TEST_F(ProcessReaderTest, EmptyFileHasNoCurrentLine) {
  for (const char* text : {"", "# only a comment\n\n"}) {
    const auto r = ReadText(text);
    EXPECT_EQ(r.result, 1);
    // The substrate is there even when the text holds no command at all.
    ASSERT_EQ(r.file.steps.size(), 1u);
    EXPECT_EQ(r.file.steps[0].kind, StepType::Substrate);
    // With no line read there is no number to give, so the fault comes without one.
    if (*text == '\0') {
      EXPECT_THAT(r.log, ElementsAre("Error: Missing gds, location, or settings command"));
    } else {
      // Comment and blank lines count: the fault carries the last line read.
      EXPECT_THAT(r.log, ElementsAre("Error in line 2: Missing gds, location, or settings command"));
    }
  }
}

// Whole files with the exact log they must produce: the order rules and line counting.
TEST_F(ProcessReaderTest, OrderRulesAndLineNumbers) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> log;
  };
  // A settings command after location is reported as a duplicate even if it is the only one. After
  // "stop" nothing more is read, so the three lines below it bring no faults, and the missing
  // location is reported at the stop line itself. An argument that is missing can bring two
  // faults: -dx is reported as not found and then as invalid, because its range is still checked.
  // Commands missing at the end are reported with the last line read.
  const Case cases[] = {
      {"location first, settings later",
       "location -x 0 -y 0 -dx 20 -dy 10\ngds -cell TOP\nsettings -version 4\n",
       {"Error in line 1: First command in process file needs to be the \"settings\" command",
        "Error in line 3: Duplicate settings (gen) command found"}},
      {"duplicates", std::string(kHeader) + std::string(kHeader),
       {"Error in line 4: Duplicate settings (gen) command found",
        "Error in line 5: Duplicate location (cut) command found",
        "Error in line 6: Duplicate gds command found"}},
      {"stop ends the reading",
       "settings -version 4\n# c\n\ngds -cell A\nstop now\nbogus\nlocation\nmore bogus\n",
       {"Error in line 5: Missing gds, location, or settings command"}},
      {"comments only in column one",
       std::string(kHeader) + "  # not a comment\n#comment\n\t\r\n",
       {"Error in line 4: Unknown command"}},
      {"commands are case-sensitive", std::string(kHeader) + "Settings -version 4\n",
       {"Error in line 4: Unknown command"}},
      {"line numbers count blank lines", "\n\n# x\nsettings -version 4\n\nlocation -x 0\n",
       {"Error in line 6: Argument -y not found", "Error in line 6: Argument -dx not found",
        "Error in line 6: Argument -dy not found", "Error in line 6: Invalid -dx argument",
        "Error in line 6: Invalid -dy argument",
        "Error in line 6: Missing gds, location, or settings command"}},
      {"carriage return ends the line",
       std::string(kHeader) + "dump\rwhatever follows is ignored\n",
       {}},
      {"windows line ends", "settings -version 4\r\nlocation -x 0 -y 0 -dx 20 -dy 10\r\ngds -cell TOP\r\n",
       {}},
      {"no final line feed", "settings -version 4\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell TOP",
       {}},
      {"vertical tab line is not blank", std::string(kHeader) + "\v\n",
       {"Error in line 4: Unknown command"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ReadText(c.text);
    EXPECT_THAT(r.log, ElementsAreArray(c.log));
    // None of these cases expects a warning, so every expected log line is a fault and a non-empty
    // log means 1.
    EXPECT_EQ(r.result, c.log.empty() ? 0 : 1);
  }
}

// A UTF-8 byte-order mark, as some editors write it, is no part of the first line; anywhere
// else it is what it is.
TEST_F(ProcessReaderTest, AByteOrderMarkAtTheStartIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const auto r = ReadText(bom + std::string(kHeader));
  EXPECT_EQ(r.result, 0);
  EXPECT_THAT(r.log, IsEmpty());
  const auto later = ReadText(std::string(kHeader) + bom + "dump\n");
  EXPECT_THAT(later.log, ElementsAre("Error in line 4: Unknown command"));
}

TEST_F(ProcessReaderTest, StopLeavesTheRestUnread) {
  // The deposition without arguments would bring several faults if it were read, so a result of 0
  // shows that reading stopped.
  const auto r = ReadText(std::string(kHeader) + "dump\nstop\ndump\ndeposition\n");
  EXPECT_EQ(r.result, 0);
  // The substrate and the one dump before "stop"; the dump after it is not added.
  ASSERT_EQ(r.file.steps.size(), 2u);
  EXPECT_EQ(r.file.steps[1].kind, StepType::Dump);
  EXPECT_EQ(r.file.steps[1].title, "dumping of stack data");
}

TEST_F(ProcessReaderTest, SettingsValues) {
  struct Case {
    const char* line;
    std::int32_t grid_n;
    float angle;
    std::vector<std::string> log;
  };
  // Without arguments the grid is 1000 and the angle 30. Both bounds of -N belong to the range. An
  // integer outside it is reported but stored as given, so 2001 stays 2001, while text that is no
  // 32-bit integer leaves 0, which then fails the range check as well and brings the second fault.
  // An angle of 91 is a fault and is still lowered to 89.
  const Case cases[] = {
      {"settings -version 4", 1000, 30.0f, {}},
      {"settings -version 4 -N 200 -angle 0", 200, 0.0f, {}},
      {"settings -version 4 -N 2000 -angle 89", 2000, 89.0f, {}},
      // Accepted, then lowered, and said so.
      {"settings -version 4 -angle 90", 1000, 89.0f,
       {"WARNING: -angle 90 in line 1 is above 89; 89 is used"}},
      {"settings -version 4 -angle 45", 1000, 45.0f, {}},
      {"settings -version 4 -angle 91",
       1000,
       89.0f,
       {"Error in line 1: Camera angle should be between 0 and 90 degrees"}},
      {"settings -version 4 -N 2001", 2001, 30.0f,
       {"Error in line 1: Value of -N argument needs to be between 200 and 2000"}},
      {"settings -version 4 -N 199", 199, 30.0f,
       {"Error in line 1: Value of -N argument needs to be between 200 and 2000"}},
      {"settings -version 4 -N 500.5",
       0,
       30.0f,
       {"Error in line 1: Non integer value or values found reading argument -N",
        "Error in line 1: Value of -N argument needs to be between 200 and 2000"}},
      // Too large for 32 bits must not wrap into the accepted range (4294967696 = 2^32 + 400).
      {"settings -version 4 -N 4294967696",
       0,
       30.0f,
       {"Error in line 1: Non integer value or values found reading argument -N",
        "Error in line 1: Value of -N argument needs to be between 200 and 2000"}},
      {"settings -version 4 -N",
       0,
       30.0f,
       {"Error in line 1: No integer value or values found reading argument -N",
        "Error in line 1: Value of -N argument needs to be between 200 and 2000"}},
      {"settings -version 3",
       1000,
       30.0f,
       {"Error in line 1: This version of Vorlen is only compatible with process files with "
        "version 4."}},
      {"settings -N 400", 400, 30.0f, {"Error in line 1: Argument -version not found"}},
      {"settings", 1000, 30.0f,
       {"Error in line 1: Command has no argument", "Error in line 1: Argument -version not found"}},
      {"settings -version 4 -grid 5", 1000, 30.0f, {"Error in line 1: Invalid argument -grid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The other two required commands follow, so any line in the log comes from the settings line
    // under test.
    const auto r = ReadText(std::string(c.line) + "\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell TOP\n");
    EXPECT_EQ(r.file.grid_n, c.grid_n);
    EXPECT_EQ(r.file.camera_angle, c.angle);
    EXPECT_THAT(r.log, ElementsAreArray(c.log));
    // A warning is no fault.
    const bool faults = std::any_of(c.log.begin(), c.log.end(),
                                    [](const std::string& l) { return l.starts_with("Error"); });
    // The angle of 90 is the case that matters here: its log is not empty, but holds only a
    // warning, and the result stays 0.
    EXPECT_EQ(r.result, faults ? 1 : 0);
  }
}

TEST_F(ProcessReaderTest, DisplayFlags) {
  // Flags take no value, so -legend directly after -heights is read as the next argument.
  const auto r = ReadText("settings -version 4 -heights -legend\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell T\n");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.file.show_heights, 1.0f);
  EXPECT_EQ(r.file.show_legend, 1.0f);
}

TEST_F(ProcessReaderTest, LocationWindow) {
  struct Case {
    const char* settings;
    const char* location;
    float x, y, dx, dy;
    std::vector<std::string> log;
  };
  // For -dx 5000 the lowest -dy is 5000 / 4 = 1250, so 500 is raised to 1250. With -use_nm the
  // stored value is 1.25, but the warning still says 1250. Values exactly on a bound, such as 2.5
  // for a width of 10, pass without a word. After a fault the window is still kept in shape, but
  // without a warning: -dy -1 ends as 2.5 and a -dx of 0 pulls -dy down to 0. A number may start
  // with a minus sign, as -5.5 does.
  const Case cases[] = {
      // The window is kept between a quarter as high as wide and square, with the values in
      // the file's unit.
      {"settings -version 4 -use_nm", "location -x 1000 -y 2000 -dx 5000 -dy 500", 1, 2, 5, 1.25f,
       {"WARNING: -dy 500 in line 2 is below a quarter of -dx; 1250 is used"}},
      {"settings -version 4", "location -x 1000 -y 2000 -dx 5000 -dy 500", 1000, 2000, 5000, 1250,
       {"WARNING: -dy 500 in line 2 is below a quarter of -dx; 1250 is used"}},
      {"settings -version 4", "location -x 0 -y 0 -dx 10 -dy 20", 0, 0, 10, 10,
       {"WARNING: -dy 20 in line 2 is above -dx; 10 is used"}},
      {"settings -version 4", "location -x 0 -y 0 -dx 10 -dy 10", 0, 0, 10, 10, {}},
      {"settings -version 4", "location -x 0 -y 0 -dx 10 -dy 2.5", 0, 0, 10, 2.5f, {}},
      {"settings -version 4", "location -x -5.5 -y 0 -dx 8 -dy 2", -5.5f, 0, 8, 2, {}},
      {"settings -version 4", "location -x 0 -y 0 -dx 0 -dy 5", 0, 0, 0, 0,
       {"Error in line 2: Invalid -dx argument"}},
      {"settings -version 4", "location -x 0 -y 0 -dx 10 -dy -1", 0, 0, 10, 2.5f,
       {"Error in line 2: Invalid -dy argument"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const auto r = ReadText(std::string(c.settings) + "\n" + c.location + "\ngds -cell T\n");
    EXPECT_FLOAT_EQ(r.file.window_x, c.x);
    EXPECT_FLOAT_EQ(r.file.window_y, c.y);
    EXPECT_FLOAT_EQ(r.file.window_dx, c.dx);
    EXPECT_FLOAT_EQ(r.file.window_dy, c.dy);
    EXPECT_THAT(r.log, ElementsAreArray(c.log));
  }
}

TEST_F(ProcessReaderTest, UseNmAppliesOnlyAfterTheSettingsLine) {
  // location before settings is read in micrometres; the settings line sets the unit.
  const auto r = ReadText("location -x 1000 -y 0 -dx 4000 -dy 4000\nsettings -version 4 -use_nm\n"
                          "gds -cell T\n");
  // Had the unit been applied to the earlier line, this would be 1. The result is not checked,
  // because a location before settings is a fault by itself.
  EXPECT_EQ(r.file.window_x, 1000.0f);
  EXPECT_EQ(r.file.window_dx, 4000.0f);
}

TEST_F(ProcessReaderTest, GdsCellValueWithHyphenIsStoredAndReported) {
  const auto r = ReadText("settings -version 4\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell -TOP -other x\n");
  // The value is kept although it is a fault, and -other, which gds does not know, gets no fault
  // of its own after it.
  EXPECT_EQ(r.file.cell_name, "-TOP");
  EXPECT_THAT(r.log, ElementsAre("Error in line 3: Invalid character '-' in argument"));
}

TEST_F(ProcessReaderTest, LongLinesArriveInPiecesOf1023Bytes) {
  // "gds -cell " + name, 1100 bytes in all: the first piece ends inside the name, and the
  // rest of the name is a line of its own (line 4) with an unknown command word.
  const std::string name(1090, 'A');
  const auto r = ReadText("settings -version 4\nlocation -x 0 -y 0 -dx 20 -dy 10\ngds -cell " + name +
                          "\n");
  EXPECT_EQ(r.file.cell_name, std::string(1013, 'A'));
  EXPECT_THAT(r.log, ElementsAre("Error in line 4: Unknown command"));

  // A line of exactly 1023 bytes: its line feed comes as a blank piece (line 2).
  const std::string line = "settings -version 4" + std::string(1023 - 19, ' ');
  const auto exact = ReadText(line + "\n" + "location -x 0 -y 0 -dx 20 -dy 10\nbogus\n");
  EXPECT_THAT(exact.log, ElementsAre("Error in line 4: Unknown command",
                                     "Error in line 4: Missing gds, location, or settings command"));
}

TEST_F(ProcessReaderTest, NulByteEndsWhatTheLineSays) {
  // The lengths are given because a string built from the literal alone would end at the NUL: 12
  // bytes for the first and 7 for the second, line feeds included.
  const std::string text = std::string(kHeader) + std::string("dump\0 bogus\n", 12) +
                           std::string("\0bogus\n", 7);
  const auto r = ReadText(text);
  EXPECT_EQ(r.result, 0);
  EXPECT_THAT(r.log, IsEmpty());
  // The substrate and the dump. The line that starts with a NUL counts as blank, so its "bogus" is
  // no unknown command.
  EXPECT_EQ(r.file.steps.size(), 2u);
}

TEST_F(ProcessReaderTest, EveryFaultyStepIsStillAppended) {
  const auto r = ReadText(std::string(kHeader) + "deposition\netch\nstrip\nphoto\nrelease\ncoating\n");
  EXPECT_EQ(r.result, 1);
  // The substrate and six faulty commands. Keeping them holds the step numbers in agreement with
  // the file, whatever the faults.
  ASSERT_EQ(r.file.steps.size(), 7u);
  EXPECT_EQ(r.file.steps[1].kind, StepType::Deposition);
  EXPECT_EQ(r.file.steps[2].kind, StepType::Etch);
  EXPECT_EQ(r.file.steps[3].kind, StepType::Strip);
  EXPECT_EQ(r.file.steps[4].kind, StepType::Photo);
  EXPECT_EQ(r.file.steps[5].kind, StepType::Release);
  EXPECT_EQ(r.file.steps[6].kind, StepType::Coating);
}

TEST_F(ProcessReaderTest, ReadingsDoNotShareState) {
  // The first reading leaves a material, an etch name and a pending photo behind; the
  // second must start clean.
  const std::string first = std::string(kHeader) +
                            "deposition -name ox -type oxide -thickness 10 -scolor beige\n"
                            "etch -name e -targets oxide -depth 5 -iso 0\n"
                            "photo -name p -mask_id 1 -type 0 -res 0 -thickness 100\n";
  EXPECT_EQ(ReadText(first).result, 0);
  const auto second = ReadText(std::string(kHeader) + "etch -name e -targets oxide -depth 5 -iso 0\n"
                               "photo -name p -mask_id 1 -type 0 -res 0 -thickness 100\n");
  // The one fault proves all three points: a material left over would make it vanish, while an
  // etch name or a pending photo left over would add another.
  EXPECT_THAT(second.log, ElementsAre("Error in line 4: Target etch type oxide is undefined"));
}

// Gives each test a directory of its own for real files and removes it afterwards.
class ProcessFileTest : public ::testing::Test {
 protected:
  // The process id and the test name together keep test runs that go on at the same time out of
  // each other's files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorlen_reader_" + std::to_string(ProcessId()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ProcessFileTest, ReadsAFileWithAUtf8Name) {
  // The bytes C3 A9 are one accented letter in UTF-8. The "s" after them is no hexadecimal digit,
  // so the escape ends where it should.
  const auto path = dir_ / "proc\xc3\xa9s.txt";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is read. Binary mode keeps the line feeds as they are.
  std::ofstream(path, std::ios::binary) << kHeader << "dump\n";
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ProcessFile file;
  EXPECT_EQ(ReadProcessFile(file, path, kColors, log), 0);
  EXPECT_THAT(sink->Lines(), IsEmpty());
  EXPECT_EQ(file.cell_name, "TOP");
  EXPECT_EQ(file.steps.size(), 2u);
}

TEST_F(ProcessFileTest, UnopenableFileIsReportedWithoutLineFaults) {
  // The second path is a directory. Some systems let one be opened and fail only on the first
  // read, yet the message must be the same as for a missing file.
  for (const auto& path : {dir_ / "missing.txt", dir_}) {
    SCOPED_TRACE(path.string());
    auto sink = std::make_shared<MemoryLogSink>();
    MessageLog log(sink);
    ProcessFile file;
    EXPECT_EQ(ReadProcessFile(file, path, kColors, log), 1);
    EXPECT_THAT(sink->Lines(), ElementsAre("Failed to open process file: " + path.string()));
    // Not even the substrate is added, unlike for an empty text, which leaves one step.
    EXPECT_THAT(file.steps, IsEmpty());
  }
}

TEST_F(ProcessFileTest, ReadErrorIsNeverSuccess) {
  // Reading this file fails at once with an I/O error: a stream that ends early must not
  // pass for a short file.
  const std::filesystem::path path = "/proc/self/mem";
  // Only systems with /proc have this file, so the test is skipped elsewhere.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no /proc";
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ProcessFile file;
  EXPECT_EQ(ReadProcessFile(file, path, kColors, log), 1);
  // The message differs from the one for a file that cannot be opened, and no fault about missing
  // commands follows it.
  EXPECT_THAT(sink->Lines(), ElementsAre("Failed to read process file: /proc/self/mem"));
  ColorTable colors;
  // The colour table loader is held to the same rule: a failed read returns 1 and does not pass
  // for an empty table.
  EXPECT_EQ(LoadColorTable(path, colors), 1);
}

}  // namespace
}  // namespace vorlen
