// Overrides of process values from the command line, and the argument tables they share
// with the reader: every range of every table, tried through an override.

#include "process/process_overrides.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process/argument_table.h"
#include "process/color_table.h"

namespace vorlen {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One line of every command; steps 2 to 7 in order.
constexpr std::string_view kFile =
    "settings -version 4 -N 400\n"
    "location -x 0 -y 0 -dx 20 -dy 10\n"
    "gds -cell TOP\n"
    "# a comment counts as a line\n"
    "deposition -name ox -type oxide -thickness 200 -sc 0.5 -scolor beige\n"
    "coating -name cap -type polymer -thickness 100 -dop 0.5 -scolor beige\n"
    "photo -name p -mask_id 1 -type 0 -res 0.5 -taper 60 -thickness 1000\n"
    "etch -name e -targets oxide -depth 100 -iso 0\n"
    "strip -name s\n"
    "release -name r -targets polymer\n";

// The target of each command's line in kFile.
std::string TargetOf(std::string_view command) {
  // These three commands have no -name in kFile, so an override addresses them by the command word
  // itself.
  if (command == "settings" || command == "location" || command == "gds") {
    return std::string(command);
  }
  // The names here must stay equal to the -name values in kFile. If one is changed in only one
  // place, the overrides built from it find no step.
  const char* names[][2] = {{"deposition", "ox"}, {"coating", "cap"}, {"photo", "p"},
                            {"etch", "e"},        {"strip", "s"},     {"release", "r"}};
  for (auto& n : names) {
    if (command == n[0]) return n[1];
  }
  // An empty target gives a text such as ".depth=1", which ParseProcessOverride refuses. A new
  // command table with a numeric row therefore fails the range test until kFile and this list know
  // the command.
  return "";
}

// What one reading left behind. The result starts at -1, a value no test expects, so it cannot
// pass for a 0 or a 1 that was really returned.
struct Reading {
  int result = -1;
  ProcessFile file;
  std::vector<std::string> log;
};

class ProcessOverridesTest : public ::testing::Test {
 protected:

  // Parses each text, then reads `file` with the overrides that parsed. A text that does not parse
  // fails the test at once but is left out, so the reading still runs. The sink is shared with the
  // log, which lets its lines be copied out after the reading. The colour table needs only beige,
  // the one name kFile uses.
  static Reading Read(const std::vector<std::string>& texts, std::string_view file = kFile) {
    std::vector<ProcessOverride> overrides;
    for (const std::string& t : texts) {
      std::string error;
      auto o = ParseProcessOverride(t, &error);
      EXPECT_TRUE(o) << error;
      if (o) overrides.push_back(*o);
    }
    auto sink = std::make_shared<MemoryLogSink>();
    MessageLog log(sink);
    Reading r;
    const ColorTable colors{{{"beige", 245, 245, 220}}};
    r.result = ReadProcessText(r.file, file, colors, log, overrides);
    r.log = sink->Lines();
    return r;
  }
};

TEST_F(ProcessOverridesTest, TheFileReadsWithoutFault) {
  const Reading r = Read({});
  EXPECT_EQ(r.result, 0);
  EXPECT_THAT(r.log, IsEmpty());
  EXPECT_EQ(r.file.steps.size(), 7u);
}

// Every bound of every table, through an override: outside the accepted range the row's
// fault names the override, outside the kept range a WARNING gives the value used, and
// the bounds themselves read without a word.
TEST_F(ProcessOverridesTest, EveryRangeOfEveryTableHoldsForOverrides) {
  // Counts the values tried outside a range, so that the test cannot pass by finding no ranges at
  // all.
  int tried = 0;
  for (const CommandTable& table : CommandTables()) {
    for (const ArgumentRow& row : table.rows) {
      if (row.value != ArgumentValue::kDecimal && row.value != ArgumentValue::kInteger &&
          row.value != ArgumentValue::kMaskId) {
        // Only numeric rows are tried here; the loop has no way to make a value just outside a
        // range for the other kinds.
        continue;
      }
      const bool integer = row.value != ArgumentValue::kDecimal;
      const std::string target = TargetOf(table.command);
      // Builds the override text, dropping the hyphen that row.name starts with: row "-depth" with
      // target "e" and 1200 gives "e.depth=1200". The expected messages quote the same text, so
      // both sides must format the number alike.
      auto set = [&](double v) {
        return fmt::format("{}.{}={:g}", target, row.name.substr(1), v);
      };
      // Negative integers cannot be written at all.
      auto writable = [&](double v) { return std::isfinite(v) && !(integer && v < 0); };
      if (row.accepted) {
        const ArgumentRange& a = *row.accepted;
        // The nearest value tried below the range. An open lower bound is itself refused, so it
        // serves directly; under a closed one the step is 1 for integers and 0.5 for decimals. A
        // closed integer range of 200 to 2000 is thus tried with 199 and 2001.
        const double below = a.low_open ? a.low : a.low - (integer ? 1.0 : 0.5);
        for (const double v : {below, a.high + 1.0}) {
          // An infinite bound stays infinite after adding 1, so a range without an upper end is
          // skipped on that side.
          if (!writable(v)) continue;
          SCOPED_TRACE(set(v));
          ++tried;
          const Reading r = Read({set(v)});
          EXPECT_EQ(r.result, 1);
          // Contains and not an exact match, because one bad value may bring more than one fault,
          // as -N does when the value is no integer.
          EXPECT_THAT(r.log, Contains(fmt::format("Error in --set {}: {}", set(v), row.fault)));
        }
        for (const double v : {a.low, a.high}) {
          // An open lower bound is outside the range and was already tried above as a refused
          // value.
          if (!writable(v) || (v == a.low && a.low_open)) continue;
          // A bound can be accepted and still lie outside the kept range, where it would bring a
          // warning instead of silence. An angle of 90 is such a value: it is accepted, then
          // lowered to 89.
          if (row.kept && !row.kept->Contains(v)) continue;
          SCOPED_TRACE(set(v));
          const Reading r = Read({set(v)});
          EXPECT_EQ(r.result, 0);
          EXPECT_THAT(r.log, IsEmpty());
        }
      }
      if (row.kept) {
        const ArgumentRange& k = *row.kept;
        // Halving keeps the value above zero when the lower bound is positive: 0.1 gives 0.05,
        // where subtracting 1 would give -0.9 and might leave the accepted range. A bound of zero
        // or less is tried 1 lower.
        const double below = k.low - (k.low > 0 ? k.low / 2 : 1.0);
        for (const double v : {below, k.high + 1.0}) {
          // A value the accepted range refuses ends in a fault and not in a warning, so it is left
          // to the loop above.
          if (!writable(v) || (row.accepted && !row.accepted->Contains(v))) continue;
          SCOPED_TRACE(set(v));
          ++tried;
          const Reading r = Read({set(v)});
          EXPECT_EQ(r.result, 0);
          const double used = v < k.low ? k.low : k.high;
          // The match is exact here: a corrected value brings this one line and nothing else. The
          // bound appears twice, as the limit passed and as the value used.
          EXPECT_THAT(r.log, ElementsAre(fmt::format("WARNING: {} {:g} in --set {} is {} {:g}; "
                                                     "{:g} is used",
                                                     row.name, v, set(v),
                                                     v < k.low ? "below" : "above", used, used)));
        }
      }
    }
  }
  EXPECT_GT(tried, 0);
}

TEST_F(ProcessOverridesTest, ValuesLandWhereTheFileWouldHoldThem) {
  // Targets are given by step name, by command word and by step number, and the argument with or
  // without its hyphen. Step numbers count from 1 with the substrate first, so 7 is the release at
  // index 6. Commas separate what the file would separate with spaces.
  const Reading r = Read({"e.depth=1200", "settings.N=800", "7.targets=oxide,polymer",
                          "ox.color=255,0,0,100", "settings.legend=1", "p.mask_id=66/20",
                          "6.-name=s2", "location.dy=5"});
  EXPECT_EQ(r.result, 0) << ::testing::PrintToString(r.log);
  EXPECT_EQ(r.file.grid_n, 800);
  EXPECT_EQ(r.file.show_legend, 1.0f);
  EXPECT_FLOAT_EQ(r.file.window_dy, 5.0f);
  // The depth is given in nanometres and stored divided by 1000, so 1200 becomes 1.2.
  EXPECT_FLOAT_EQ(r.file.steps[4].depth, 1.2f);
  EXPECT_THAT(r.file.steps[6].targets, ElementsAre("ox", "cap"));
  EXPECT_EQ(r.file.steps[1].color[0], 1.0f);  // -color wins over the line's -scolor
  EXPECT_EQ(r.file.steps[3].mask_id, 66u);
  EXPECT_EQ(r.file.steps[3].mask_datatype, 20);
  EXPECT_EQ(r.file.steps[5].step_name, "s2");

  // The same as a file that says it.
  std::string edited(kFile);
  // Replaces the first match only, so each pattern must be long enough to hit the intended line:
  // "-scolor beige\ncoating" picks the deposition, although the coating names beige too. A pattern
  // that is not in the text makes std::string::replace throw, so a changed kFile is noticed.
  auto replace = [&](std::string_view from, std::string_view to) {
    edited.replace(edited.find(from), from.size(), to);
  };
  replace("-depth 100", "-depth 1200");
  replace("-N 400", "-N 800 -legend");
  replace("-targets polymer", "-targets oxide polymer");
  replace("-scolor beige\ncoating", "-scolor beige -color 255 0 0 100\ncoating");
  replace("-mask_id 1 ", "-mask_id 66/20 ");
  replace("strip -name s", "strip -name s2");
  replace("-dy 10", "-dy 5");
  // Comparing the whole ProcessFile also catches an override that changes a field not checked one
  // by one above.
  EXPECT_EQ(Read({}, edited).file, r.file);
}

TEST_F(ProcessOverridesTest, FlagsComeAndGo) {
  // Puts a settings line with both flags in place of the first line of kFile; everything after its
  // line feed is kept.
  const std::string file = "settings -version 4 -legend -heights\n" + std::string(kFile.substr(kFile.find('\n') + 1));
  // An override can take away a flag that the file sets, and both "0" and "off" do so.
  const Reading off = Read({"settings.legend=0", "settings.heights=off"}, file);
  EXPECT_EQ(off.file.show_legend, 0.0f);
  EXPECT_EQ(off.file.show_heights, 0.0f);
  EXPECT_THAT(off.log, IsEmpty());
  EXPECT_EQ(Read({"settings.legend=maybe"}).log,
            std::vector<std::string>{"Error in --set settings.legend=maybe: -legend is a flag: give "
                                     "1 or 0 (on or off)"});
}

TEST_F(ProcessOverridesTest, TheLastOfSeveralHolds) {
  const Reading r = Read({"e.depth=abc", "e.depth=300"});
  // The earlier value is no number and would be a fault by itself. The result is 0 because a later
  // override of the same argument replaces it.
  EXPECT_EQ(r.result, 0);
  EXPECT_FLOAT_EQ(r.file.steps[4].depth, 0.3f);
}

// The faults of an override: each names it, and what is unknown lists what there is.
TEST_F(ProcessOverridesTest, FaultsNameTheOverride) {
  // Adds an eighth step that is also named p. The strip in kFile comes before it, so the second
  // photo breaks no order rule.
  const std::string photo2 = std::string(kFile) + "photo -name p -mask_id 2 -type 1 -res 0 -thickness 100\n";
  struct Case {
    std::string set;
    std::vector<std::string> log;
    // Only a view, so the text behind it must outlive the cases; photo2 is declared before them
    // for that.
    std::string_view file = kFile;
  };
  const Case cases[] = {
      {"e.depth=abc",
       {"Error in --set e.depth=abc: No decimal number found reading -depth argument"}},
      {"e.depth=-5", {"Error in --set e.depth=-5: Invalid -depth argument: Depth cannot be negative."}},
      {"settings.N=800.5",
       {"Error in --set settings.N=800.5: Non integer value or values found reading argument -N",
        "Error in --set settings.N=800.5: Value of -N argument needs to be between 200 and 2000"}},
      {"e.targets=metal", {"Error in --set e.targets=metal: Target etch type metal is undefined"}},
      {"ox.name=cap",
       {"Error in line 6: Material cap in -name argument already defined. Choose another name."}},
      {"beam.depth=1",
       {"Error in --set beam.depth=1: no step is named beam; the names are ox, cap, p, e, s, r, "
        "settings, location, gds and the step numbers 2 to 7"}},
      {"e.dept=1",
       {"Error in --set e.dept=1: step 5 e (etch) has no argument -dept; its arguments are "
        "-name, -targets, -depth and -iso"}},
      {"1.thickness=5", {"Error in --set 1.thickness=5: step 1 is the substrate, which takes no arguments"}},
      {"99.depth=5", {"Error in --set 99.depth=5: the process has no step 99: its steps are 1 to 7"}},
      {"p.thickness=5",
       {"Error in --set p.thickness=5: steps 4 and 8 are all named p and have the argument "
        "-thickness: give the step number instead of the name"},
       photo2},
      {"settings.angle=1 2", {"Error in --set settings.angle=1 2: the value of -angle is one word"}},
      {"e.depth=", {"Error in --set e.depth=: the value is empty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const Reading r = Read({c.set}, c.file);
    EXPECT_EQ(r.result, 1);
    EXPECT_THAT(r.log, ElementsAreArray(c.log));
  }
  // A name shared with steps that lack the argument picks the one that has it.
  const Reading shared = Read({"p.mask_id=7"}, std::string(kFile) + "etch -name p -targets oxide -depth 1 -iso 0\n");
  EXPECT_EQ(shared.result, 0) << ::testing::PrintToString(shared.log);
  // Step 4, the photo, took the value, since the added etch has no -mask_id.
  EXPECT_EQ(shared.file.steps[3].mask_id, 7u);
}

TEST_F(ProcessOverridesTest, ParseRefusesOtherForms) {
  // In order: no target, an empty argument, an empty target, no equals sign, and a line feed in
  // the value.
  for (const char* text : {"depth=1", "e.=1", ".depth=1", "e.depth", "e.depth=1\n2"}) {
    std::string error;
    EXPECT_FALSE(ParseProcessOverride(text, &error)) << text;
    EXPECT_THAT(error, ::testing::StartsWith(text)) << text;
  }
  std::string error;
  // The target may contain dots: the split is at the last dot before the equals sign. The dot in
  // 0.5 belongs to the value and must not count.
  const auto o = ParseProcessOverride("my.step.-iso=0.5", &error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->target, "my.step");
  EXPECT_EQ(o->argument, "-iso");
  EXPECT_EQ(o->value, "0.5");
}

// A sweep asks which step an override touches, so that the steps before it can be kept.
TEST_F(ProcessOverridesTest, TargetsGiveTheFirstStepTouched) {
  // The line counts from 1 and includes comment lines; the step is an index from 0.
  struct Case {
    const char* set;
    std::int64_t line;
    std::size_t step;
  };
  const Case cases[] = {{"settings.N=400", 1, 0}, {"location.x=1", 2, 0}, {"gds.cell=A", 3, 0},
                        {"ox.sc=1", 5, 1},        {"e.iso=1", 8, 4},      {"7.name=x", 10, 6}};
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const auto o = ParseProcessOverride(c.set, nullptr);
    ASSERT_TRUE(o);
    const auto t = FindOverrideTarget(kFile, *o, log);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->line_number, c.line);
    EXPECT_EQ(t->step_index, c.step);
  }
  EXPECT_THAT(sink->Lines(), IsEmpty());
}

TEST_F(ProcessOverridesTest, AByteOrderMarkIsSkipped) {
  const Reading r = Read({"settings.N=500"}, "\xEF\xBB\xBF" + std::string(kFile));
  EXPECT_EQ(r.result, 0) << ::testing::PrintToString(r.log);
  EXPECT_EQ(r.file.grid_n, 500);
  EXPECT_EQ(r.file.steps.size(), 7u);
}

}  // namespace
}  // namespace vorlen
