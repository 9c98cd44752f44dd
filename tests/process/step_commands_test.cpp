#include "process/step_commands.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process/color_table.h"
#include "read_text.h"

namespace vorlen {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::kHeader;
using testing::ReadText;

// GoogleTest makes a new fixture object for each test, so a test may change colors_ without
// touching the others.
class StepCommandsTest : public ::testing::Test {
 protected:
  // The second "red" and the component 510 are deliberate: they show which of two equal names is
  // found and that table values above 255 are taken as they are.
  ColorTable colors_{
      {{"beige", 245, 245, 220}, {"red", 255, 0, 0}, {"red", 1, 2, 3}, {"hot", 510, 0, 0}}};
  // Reads the header and then `body`; the body's first line is line 4.
  testing::ReadResult Read(const std::string& body) const {
    return ReadText(std::string(kHeader) + body, colors_);
  }
  // Builds the full text of a fault, with the prefix the reader puts before each one that has a
  // line. Warnings carry the line number inside their text and are written out in the tests.
  static std::string L(int line, const std::string& message) {
    return "Error in line " + std::to_string(line) + ": " + message;
  }
};

// One step line, the faults it must produce, in order.
TEST_F(StepCommandsTest, FaultsOfSingleLines) {
  struct Case {
    const char* line;
    std::vector<std::string> faults;
  };
  // The faults are listed in the order they are reported. A coating thickness of -5 fails two
  // checks, while a deposition has one. A missing or unreadable thickness is also reported as not
  // positive, since the range check still runs. Several bad components of one -color give a single
  // fault. For strip, the missing photo is reported before the faults of the arguments. The bounds
  // of -iso belong to its range, so 5 passes and 5.01 does not, and a depth of 0 is allowed.
  const Case cases[] = {
      {"deposition -name ox -type oxide -thickness 100 -scolor beige", {}},
      {"deposition -name ox -type oxide -thickness -5 -scolor beige",
       {"Invalid -thickness argument: Thickness needs to be positive."}},
      {"coating -name ox -type oxide -thickness -5 -scolor beige",
       {"Invalid -thickness argument: Thickness needs to be positive.",
        "Invalid -thickness argument: Thickness cannot be negative."}},
      {"coating -name ox -type oxide -thickness 5 -dop 1.5 -scolor beige", {"Invalid -dop argument"}},
      {"coating -name ox -type oxide -thickness 5 -dop -0.1 -scolor beige", {"Invalid -dop argument"}},
      {"coating -name ox -type oxide -thickness 5 -scolor Beige", {"Color name is unrecognized"}},
      {"deposition -name ox -type oxide -thickness 5 -scolor Beige",
       {"Color name is not a recognized X11 color"}},
      {"deposition -name ox -type oxide -thickness 5", {"Missing -color or -scolor argument"}},
      {"deposition -name ox -type oxide -thickness 5 -color 300 0 0 100",
       {"Invalid value(s) in -color argument"}},
      {"deposition -name ox -type oxide -thickness 5 -color 300 300 300 300",
       {"Invalid value(s) in -color argument"}},
      {"deposition -name ox -type oxide -thickness 5 -color 0 0 0 101",
       {"Invalid value(s) in -color argument"}},
      {"deposition -name ox -type oxide -thickness 5 -color 255 128 0",
       {"Argument -color should be followed by 4 integer(s)"}},
      {"deposition -name ox -type oxide -thickness 5 -sc 1.5 -scolor beige",
       {"Invalid -sc argument: step coverage need to be between 0.0 and 1.0"}},
      {"deposition -name ox -type oxide -thickness 5 -scolor beige -alpha 1.2",
       {"Invalid -alpha argument"}},
      {"deposition -name ox -type oxide -thickness 5 -scolor beige -alpha -0.5",
       {"Invalid -alpha argument"}},
      {"deposition -name ox -type oxide -thickness 5 -scolor beige -dop 1",
       {"Invalid argument -dop"}},
      {"deposition -type oxide -thickness 5 -scolor beige", {"Argument -name not found"}},
      {"deposition -name -type oxide -thickness 5 -scolor beige",
       {"Invalid character '-' in argument"}},
      {"deposition -name ox -type oxide -thickness thick -scolor beige",
       {"No decimal number found reading -thickness argument",
        "Invalid -thickness argument: Thickness needs to be positive."}},
      {"deposition", {"Command has no argument", "Argument -name not found",
                      "Argument -type not found", "Argument -thickness not found",
                      "Invalid -thickness argument: Thickness needs to be positive.",
                      "Missing -color or -scolor argument"}},
      {"photo -name p -mask_id 1 -type 2 -res 0 -thickness 100",
       {"Invalid -type argument: mask type needs to be  1 (dark type) or 0 (clear type)"}},
      {"photo -name p -mask_id 65536 -type 0 -res 0 -thickness 100", {"Invalid -mask_id value"}},
      {"photo -name p -mask_id 1 -type 0 -res -1 -thickness 100",
       {"Invalid -res argument: needs to be a positive decimal number or 0.0"}},
      {"photo -name p -mask_id 1 -type 0 -res 0 -thickness 0",
       {"Invalid -thickness argument: Thickness needs to be positive."}},
      {"photo -name p -mask_id 1 -type 0 -res 0 -thickness 100 -taper 75.5",
       {"Non integer value or values found reading argument -taper"}},
      {"etch -name e1 -targets -depth 50 -iso 0",
       {"No targets found reading -targets argument: provide at least one target"}},
      {"etch -name e1 -depth 50 -iso 0", {"Argument -targets not found"}},
      {"etch -name e1 -targets metal -depth 50 -iso 0", {"Target etch type metal is undefined"}},
      {"etch -name e1 -targets oxide -depth -1 -iso 0",
       {"Invalid -depth argument: Depth cannot be negative."}},
      {"etch -name e1 -targets oxide -depth 0 -iso 5", {}},
      {"etch -name e1 -targets oxide -depth 0 -iso 5.01",
       {"The value of the -iso argument needs to be between 0.0 (anisotropic) and 5.0"}},
      {"etch -name e1 -targets oxide -depth 0 -iso -0.5",
       {"The value of the -iso argument needs to be between 0.0 (anisotropic) and 5.0"}},
      {"etch -name e1 -targets oxide -depth 0", {"Argument -iso not found"}},
      {"release -name r -targets oxide", {}},
      {"release -targets oxide", {"Argument -name not found"}},
      {"strip -name s", {"strip command not allowed if no prior photo process"}},
      {"strip", {"strip command not allowed if no prior photo process", "Command has no argument",
                 "Argument -name not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A material of type oxide exists, so that etches have something to name.
    const auto r = Read("deposition -name base -type oxide -thickness 1 -scolor beige\n" +
                        std::string(c.line) + "\n");
    std::vector<std::string> expected;
    for (const auto& f : c.faults) expected.push_back(L(5, f));
    EXPECT_THAT(r.log, ElementsAreArray(expected));
    EXPECT_EQ(r.result, c.faults.empty() ? 0 : 1);
    // The substrate, the base deposition and the line under test, which is appended whether it has
    // faults or not.
    EXPECT_EQ(r.file.steps.size(), 3u);
  }
}

TEST_F(StepCommandsTest, DepositionFields) {
  struct Case {
    const char* line;
    float step_coverage;
    float color[3];
    float alpha;
    // The default lets the cases that expect no message leave this field out.
    std::vector<std::string> log = {};
  };
  // Without -sc the step coverage is 0.1, and without -alpha the alpha is 1. A component is
  // divided by 255 and the percentage by 100, hence the 25500: 255 at 50 percent is 0.5, and 128
  // at 50 percent is 6400 / 25500, about 0.251. The order of -sc and -scolor makes no difference.
  const Case cases[] = {
      {"deposition -name ox -type oxide -thickness 100 -scolor beige", 0.1f,
       {245 / 255.0f, 245 / 255.0f, 220 / 255.0f}, 1.0f},
      {"deposition -name ox -type oxide -thickness 100 -sc 0.5 -scolor beige", 0.5f,
       {245 / 255.0f, 245 / 255.0f, 220 / 255.0f}, 1.0f},
      {"deposition -name ox -type oxide -thickness 100 -scolor beige -sc 0.5", 0.5f,
       {245 / 255.0f, 245 / 255.0f, 220 / 255.0f}, 1.0f},
      // Raised to the lowest step coverage, with a word.
      {"deposition -name ox -type oxide -thickness 100 -sc -3 -scolor beige", 0.1f,
       {245 / 255.0f, 245 / 255.0f, 220 / 255.0f}, 1.0f,
       {"WARNING: -sc -3 in line 4 is below 0.1; 0.1 is used"}},
      {"deposition -name ox -type oxide -thickness 100 -sc 0.05 -scolor beige", 0.1f,
       {245 / 255.0f, 245 / 255.0f, 220 / 255.0f}, 1.0f,
       {"WARNING: -sc 0.05 in line 4 is below 0.1; 0.1 is used"}},
      // -color wins over -scolor; the percentage scales the components.
      {"deposition -name ox -type oxide -thickness 100 -scolor beige -color 255 128 0 50 -alpha 0.3",
       0.1f, {0.5f, 128 * 50 / 25500.0f, 0.0f}, 0.3f},
      // The first of two entries of the same name wins.
      {"deposition -name ox -type oxide -thickness 100 -scolor red", 0.1f, {1.0f, 0.0f, 0.0f}, 1.0f},
      // Table components are not range-checked: the colour may exceed 1.
      {"deposition -name ox -type oxide -thickness 100 -scolor hot", 0.1f, {2.0f, 0.0f, 0.0f}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = Read(std::string(c.line) + "\n");
    EXPECT_THAT(r.log, ElementsAreArray(c.log));
    // Holds for the raised step coverages too, since a warning does not change the result.
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.file.steps.size(), 2u);
    const ProcessStep& s = r.file.steps[1];
    EXPECT_EQ(s.kind, StepType::Deposition);
    EXPECT_EQ(s.material, "ox");
    EXPECT_EQ(s.material_type, "oxide");
    EXPECT_EQ(s.legend_name, "ox");
    EXPECT_EQ(s.title, "ox deposition");
    // Thickness is given in nanometres and divided by 1000, so 100 is stored as 0.1.
    EXPECT_FLOAT_EQ(s.thickness, 0.1f);
    EXPECT_FLOAT_EQ(s.step_coverage, c.step_coverage);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s.color[i], c.color[i]) << i;
    EXPECT_FLOAT_EQ(s.alpha, c.alpha);
    EXPECT_EQ(s.dop, 0.0f);  // not a coating field
  }
}

TEST_F(StepCommandsTest, CoatingFields) {
  // The two materials share the type glass, which is allowed; only the names must differ.
  const auto r = Read("coating -name bpsg -type glass -thickness 2500 -scolor beige\n"
                      "coating -name sog -type glass -thickness 10 -dop 0.25 -color 0 0 255 100 -alpha 0.5\n");
  EXPECT_THAT(r.log, IsEmpty());
  ASSERT_EQ(r.file.steps.size(), 3u);
  const ProcessStep& a = r.file.steps[1];
  EXPECT_EQ(a.kind, StepType::Coating);
  EXPECT_EQ(a.title, "bpsg coating");
  EXPECT_EQ(a.legend_name, "bpsg");
  EXPECT_FLOAT_EQ(a.thickness, 2.5f);
  // The value without -dop. A deposition, which has no such argument, leaves the field at 0.
  EXPECT_EQ(a.dop, 1.0f);
  EXPECT_EQ(a.alpha, 1.0f);
  const ProcessStep& b = r.file.steps[2];
  EXPECT_EQ(b.dop, 0.25f);
  EXPECT_EQ(b.color[2], 1.0f);
  EXPECT_EQ(b.alpha, 0.5f);
  // A coating leaves this at 0 and does not take the 0.1 that a deposition gets by default.
  EXPECT_EQ(b.step_coverage, 0.0f);
}

TEST_F(StepCommandsTest, PhotoFieldsAndUnits) {
  // The strip between the photos is needed, because a second photo without it would be a fault.
  // The two lines also cover both mask types and both ends of the -mask_id range.
  const std::string lines = "photo -name gate -mask_id 65535 -type 1 -res 500 -thickness 1500\n"
                            "strip -name s1\n"
                            "photo -name gate -mask_id 0 -type 0 -res 500 -thickness 1500 -taper 75\n";
  for (const bool use_nm : {false, true}) {
    SCOPED_TRACE(use_nm);
    // Read cannot be used here, since kHeader has a fixed settings line without -use_nm.
    const auto r = ReadText(std::string(use_nm ? "settings -version 4 -use_nm\n" : "settings -version 4\n") +
                            "location -x 0 -y 0 -dx 20 -dy 10\ngds -cell TOP\n" + lines);
    EXPECT_THAT(r.log, IsEmpty());  // photo names need not be unique
    ASSERT_EQ(r.file.steps.size(), 4u);
    const ProcessStep& dark = r.file.steps[1];
    EXPECT_EQ(dark.kind, StepType::Photo);
    EXPECT_TRUE(dark.dark_mask);
    EXPECT_EQ(dark.mask_id, 65535u);
    EXPECT_FLOAT_EQ(dark.thickness, 1.5f);  // nanometres whatever the unit flag says
    // Unlike the thickness, the resolution follows the unit of the file: 500 is stored as 0.5 with
    // -use_nm and as 500 without it.
    EXPECT_FLOAT_EQ(dark.resolution, use_nm ? 0.5f : 500.0f);
    // The value used when the line gives no -taper.
    EXPECT_EQ(dark.taper, 60.0f);
    EXPECT_EQ(dark.material, "PR");
    EXPECT_EQ(dark.legend_name, "PR");
    EXPECT_EQ(dark.photo_name, "gate");
    EXPECT_EQ(dark.title, "gate photo");
    // A photo line names no colour or material, so the resist gets this fixed colour and the name
    // PR.
    EXPECT_EQ(dark.color[0], 0.8f);
    EXPECT_EQ(dark.color[1], 0.8f);
    EXPECT_EQ(dark.color[2], 0.9f);
    EXPECT_EQ(dark.alpha, 1.0f);
    EXPECT_EQ(r.file.steps[2].title, "s1 photoresist strip");
    // Index 2 is the strip, so the second photo is at 3.
    const ProcessStep& clear = r.file.steps[3];
    EXPECT_FALSE(clear.dark_mask);
    EXPECT_EQ(clear.taper, 75.0f);
  }
}

TEST_F(StepCommandsTest, PhotoAndStripAlternate) {
  // The dump between strip and photo does not disturb the alternation.
  const auto ok = Read("photo -name a -mask_id 1 -type 0 -res 0 -thickness 1\nstrip -name s1\ndump\n"
                       "photo -name b -mask_id 1 -type 0 -res 0 -thickness 1\nstrip -name s2\n"
                       "photo -name c -mask_id 1 -type 0 -res 0 -thickness 1\n");
  EXPECT_THAT(ok.log, IsEmpty());  // a file may end with a photo that is never stripped

  // Each faulty command still sets the flag, so the next one is judged against it.
  const auto bad = Read("photo -name a -mask_id 1 -type 0 -res 0 -thickness 1\n"
                        "photo -name b -mask_id 1 -type 0 -res 0 -thickness 1\n"
                        "strip -name s1\nstrip -name s2\n"
                        "photo -name c -mask_id 1 -type 0 -res 0 -thickness 1\n");
  EXPECT_THAT(bad.log,
              ElementsAre(L(5, "photo command not allowed if no preceding strip command"),
                          L(7, "strip command not allowed if no prior photo process")));
}

TEST_F(StepCommandsTest, TargetsFollowTypeThenTableOrder) {
  // In the last etch -targets comes after -depth and is followed by -iso: the order of the
  // arguments is free, and the next argument ends the list of types.
  const auto r = Read("deposition -name ox1 -type oxide -thickness 10 -scolor beige\n"
                      "deposition -name sin -type nitride -thickness 10 -scolor beige\n"
                      "coating -name ox2 -type oxide -thickness 10 -scolor beige\n"
                      "etch -name e1 -targets nitride oxide -depth 50 -iso 0\n"
                      "release -name r1 -targets oxide oxide\n"
                      "etch -name e2 -depth 50 -targets oxide -iso 0.5\n");
  EXPECT_THAT(r.log, IsEmpty());
  ASSERT_EQ(r.file.steps.size(), 7u);
  const ProcessStep& e1 = r.file.steps[4];
  EXPECT_EQ(e1.kind, StepType::Etch);
  // The types are taken in the order of the -targets list, nitride first, and within a type the
  // materials follow the order in which the file defined them. The step holds material names, not
  // types.
  EXPECT_THAT(e1.targets, ElementsAre("sin", "ox1", "ox2"));
  EXPECT_FLOAT_EQ(e1.depth, 0.05f);
  EXPECT_EQ(e1.iso, 0.0f);
  EXPECT_EQ(e1.title, "e1 etching");
  const ProcessStep& r1 = r.file.steps[5];
  EXPECT_EQ(r1.kind, StepType::Release);
  EXPECT_EQ(r1.title, "r1 release etch");
  EXPECT_THAT(r1.targets, ElementsAre("ox1", "ox2"));  // a repeated type adds nothing
  EXPECT_THAT(r.file.steps[6].targets, ElementsAre("ox1", "ox2"));
  EXPECT_EQ(r.file.steps[6].iso, 0.5f);
}

TEST_F(StepCommandsTest, TypesAreKnownOnlyFromLinesAbove) {
  const auto r = Read("etch -name e1 -targets oxide -depth 50 -iso 0\n"
                      "deposition -name ox -type oxide -thickness 10 -scolor beige\n"
                      "etch -name e2 -targets Oxide -depth 50 -iso 0\n");
  // The first etch comes before any oxide is defined. The second comes after it, but types are
  // compared with regard to case, so "Oxide" is not found either.
  EXPECT_THAT(r.log, ElementsAre(L(4, "Target etch type oxide is undefined"),
                                 L(6, "Target etch type Oxide is undefined")));
  // An undefined type adds no target, and the step is kept with an empty list.
  EXPECT_THAT(r.file.steps[1].targets, IsEmpty());
}

TEST_F(StepCommandsTest, NamesAreUniquePerList) {
  const auto r = Read("deposition -name ox -type oxide -thickness 10 -scolor beige\n"
                      "coating -name ox -type glass -thickness 10 -scolor beige\n"
                      "deposition -name Ox -type oxide -thickness 10 -scolor beige\n"
                      "etch -name ox -targets oxide -depth 1 -iso 0\n"
                      "etch -name ox -targets oxide -depth 1 -iso 0\n"
                      "release -name ox -targets oxide\n"
                      "release -name ox -targets oxide\n"
                      "photo -name p -mask_id 1 -type 0 -res 0 -thickness 1\n"
                      "strip -name ox\n"
                      "photo -name p -mask_id 1 -type 0 -res 0 -thickness 1\n"
                      "strip -name ox\n");
  EXPECT_THAT(r.log,
              ElementsAre(L(5, "Material ox in -name argument already defined. Choose another name."),
                          L(8, "Step name of etch process ox already exists"),
                          L(10, "Step name of release process ox already exists"),
                          L(14, "Step name of strip process ox already exists")));
  // The duplicate material is still added to the table: a glass etch finds it.
  const auto t = Read("deposition -name ox -type oxide -thickness 10 -scolor beige\n"
                      "coating -name ox -type glass -thickness 10 -scolor beige\n"
                      "etch -name e -targets glass oxide -depth 1 -iso 0\n");
  // Glass and oxide each lead to a material called ox, and the name is entered only once.
  EXPECT_THAT(t.file.steps[3].targets, ElementsAre("ox"));
}

TEST_F(StepCommandsTest, ScolorIsNotMistakenForSc) {
  // The argument -sca starts like -sc and is itself the start of no known name except -scolor, so
  // matching by prefix in either direction would show here.
  const auto r = Read("deposition -name ox -type oxide -thickness 100 -scolor beige -sca 5\n");
  EXPECT_THAT(r.log, ElementsAre(L(4, "Invalid argument -sca")));
  // Still the default: neither -scolor nor the 5 after -sca was taken for a step coverage.
  EXPECT_FLOAT_EQ(r.file.steps[1].step_coverage, 0.1f);
}

TEST_F(StepCommandsTest, EmptyColorTableFailsEveryLookup) {
  // Read uses colors_ at the time of the call, so emptying the table here is enough.
  colors_ = {};
  const auto r = Read("deposition -name ox -type oxide -thickness 100 -scolor beige\n");
  EXPECT_THAT(r.log, ElementsAre(L(4, "Color name is not a recognized X11 color")));
  const ProcessStep& s = r.file.steps[1];
  // A colour that is not found leaves the components at 0, and the step is appended all the same.
  EXPECT_EQ(s.color[0], 0.0f);
  EXPECT_EQ(s.color[1], 0.0f);
  EXPECT_EQ(s.color[2], 0.0f);
}

}  // namespace
}  // namespace vorlen
