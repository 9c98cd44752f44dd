// The first step a re-read process file must run again, over a table of edits of one
// process file and its mask polygons.

#include "shell/change_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process/read_text.h"

namespace vorlen {
namespace {

// Steps: 1 Substrate, 2 ox, 3 act photo (mask 1), 4 cut, 5 off, 6 si, 7 gate photo (mask 2).
const std::string kBase =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 20 -dy 10\n"
    "gds -cell TOP\n"
    "deposition -name ox -type oxide -thickness 200 -sc 0.5 -color 200 200 250 100\n"
    "photo -name act -mask_id 1 -type 0 -res 0 -taper 89 -thickness 2000\n"
    "etch -name cut -targets oxide -depth 100 -iso 0\n"
    "strip -name off\n"
    "deposition -name si -type silicon -thickness 300 -sc 1.0 -color 90 90 90 100\n"
    "photo -name gate -mask_id 2 -type 0 -res 0 -taper 89 -thickness 2000\n";

// Changes only the first occurrence, so `from` must be specific enough to hit the intended line. A
// pattern that is not found is reported and the text stays as it was; without the report such a
// row would quietly compare kBase with itself.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The ring is closed: five points, the last repeating the first, which Rotated counts on. The
// bounds are filled in by hand and have to agree with the points.
MaskPolygon Rectangle(std::uint32_t layer, double x0, double y0, double x1, double y1) {
  MaskPolygon p;
  p.layer = layer;
  p.points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  p.min_x = x0;
  p.min_y = y0;
  p.max_x = x1;
  p.max_y = y1;
  return p;
}

// Adds no closing vertex and does not set the bounds. The row that swaps Rectangle(1, 8, 1, 9, 3)
// for such a ring still expects no change, so neither the raw point list nor the stored bounds may
// decide whether two masks are equal.
MaskPolygon MaskPolygonOf(std::uint32_t layer, std::vector<MaskPolygon::Point> points) {
  MaskPolygon p;
  p.layer = layer;
  p.points = std::move(points);
  return p;
}

// Turns the direction of the ring around. A closed ring stays closed, since its equal first and
// last points only trade places.
MaskPolygon Reversed(MaskPolygon p) {
  std::reverse(p.points.begin(), p.points.end());
  return p;
}

// Starting at another vertex, closed again there.
MaskPolygon Rotated(MaskPolygon p, std::size_t by) {
  // The closing point goes first, or the rotation would carry it into the middle as a doubled
  // vertex. With (1,1) (4,1) (4,3) (1,3) left and by = 3, (1,3) moves to the front and is repeated
  // at the end. `by` may not exceed the number of points left.
  p.points.pop_back();
  std::rotate(p.points.begin(), p.points.begin() + static_cast<std::ptrdiff_t>(by), p.points.end());
  p.points.push_back(p.points.front());
  return p;
}

MaskPolygon WithDatatype(MaskPolygon p, std::uint16_t datatype) {
  p.datatype = datatype;
  return p;
}

// Layer 1 has two polygons with that of layer 2 between them, so a mask has to be gathered by
// layer and not read as one run.
const std::vector<MaskPolygon> kMasks = {Rectangle(1, 1, 1, 4, 3), Rectangle(2, 5, 1, 6, 9),
                                         Rectangle(1, 8, 1, 9, 3)};

// One row of the table: an edited text and its masks, compared against kBase and kMasks. The name
// becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
struct EditCase {
  const char* name;
  std::string text;
  std::vector<MaskPolygon> masks;
  std::string line;
  // Only the rows that change the settings, the location or the cell set it.
  bool full_run = false;
};

class ChangeDetectorTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(ChangeDetectorTest, FindsTheFirstChangedStep) {
  const EditCase& c = GetParam();
  const auto before = testing::ReadText(kBase);
  const auto after = testing::ReadText(c.text);
  // The comparison means nothing unless both texts were read without error, so the test stops here
  // otherwise.
  ASSERT_EQ(before.result, 0);
  ASSERT_EQ(after.result, 0) << ::testing::PrintToString(after.log);
  const StepChange change = FindFirstChange(before.file, kMasks, after.file, c.masks);
  EXPECT_EQ(ChangeLine(change), c.line);
  EXPECT_EQ(change.full_run, c.full_run);
  // Checked in every row, also where nothing runs: a file cut short must report its own count and
  // not that of kBase.
  EXPECT_EQ(change.new_step_count, static_cast<std::int32_t>(after.file.steps.size()));
}

// Step numbers count the Substrate as 1, so the etch, third of the step lines, is step 4: changing
// its depth keeps steps 1 to 3. Removing it or swapping it with the strip gives the same answer,
// because position 4 then holds another step. An inserted step is itself the first change, like
// the pad deposition at position 6. A mask edit counts at the photo step that uses its layer: step
// 3 for layer 1, step 7 for layer 2.
INSTANTIATE_TEST_SUITE_P(
    Edits, ChangeDetectorTest,
    ::testing::Values(
        EditCase{"Nothing", kBase, kMasks, "No step changed"},
        EditCase{"CommentsAndBlankLines",
                 "# a note\n" + Replace(kBase, "strip -name off\n", "\n# strip next\nstrip -name off\n"),
                 kMasks, "No step changed"},
        EditCase{"ArgumentValue", Replace(kBase, "-depth 100", "-depth 120"), kMasks,
                 "Steps 1 to 3 unchanged: running from step 4"},
        EditCase{"ArgumentOfTheLastStep", Replace(kBase, "-mask_id 2 -type 0", "-mask_id 2 -type 1"),
                 kMasks, "Steps 1 to 6 unchanged: running from step 7"},
        EditCase{"AddedStepAtTheEnd", kBase + "strip -name off2\n", kMasks,
                 "Steps 1 to 7 unchanged: running from step 8"},
        EditCase{"AddedStepInTheMiddle",
                 Replace(kBase, "strip -name off\n",
                         "strip -name off\ndeposition -name pad -type pad -thickness 50 -sc 1.0 "
                         "-color 230 230 250 100\n"),
                 kMasks, "Steps 1 to 5 unchanged: running from step 6"},
        EditCase{"RemovedStep",
                 Replace(kBase, "etch -name cut -targets oxide -depth 100 -iso 0\n", ""), kMasks,
                 "Steps 1 to 3 unchanged: running from step 4"},
        // The file ends after step 5: the steps it keeps are unchanged, nothing runs.
        EditCase{"RemovedLastSteps",
                 Replace(Replace(kBase,
                                 "deposition -name si -type silicon -thickness 300 -sc 1.0 "
                                 "-color 90 90 90 100\n",
                                 ""),
                         "photo -name gate -mask_id 2 -type 0 -res 0 -taper 89 -thickness 2000\n",
                         ""),
                 kMasks, "No step changed"},
        EditCase{"ReorderedSteps",
                 Replace(kBase,
                         "etch -name cut -targets oxide -depth 100 -iso 0\nstrip -name off\n",
                         "strip -name off\netch -name cut -targets oxide -depth 100 -iso 0\n"),
                 kMasks, "Steps 1 to 3 unchanged: running from step 4"},
        EditCase{"ChangedGrid", Replace(kBase, "-N 200", "-N 300"), kMasks,
                 "Running from step 1: the settings changed", true},
        EditCase{"ChangedAngle", Replace(kBase, "-N 200", "-N 200 -angle 40"), kMasks,
                 "Running from step 1: the settings changed", true},
        EditCase{"MovedWindow", Replace(kBase, "-x 0 -y 0", "-x 1 -y 0"), kMasks,
                 "Running from step 1: the location changed", true},
        EditCase{"LargerWindow", Replace(kBase, "-dx 20", "-dx 22"), kMasks,
                 "Running from step 1: the location changed", true},
        EditCase{"OtherCell", Replace(kBase, "-cell TOP", "-cell BOTTOM"), kMasks,
                 "Running from step 1: the cell changed", true},
        // The first changed line names the reason.
        EditCase{"WindowAndCell",
                 Replace(Replace(kBase, "-cell TOP", "-cell BOTTOM"), "-x 0 -y 0", "-x 1 -y 0"),
                 kMasks, "Running from step 1: the location changed", true},
        EditCase{"ChangedMaskLayer",
                 kBase,
                 {Rectangle(1, 1, 1, 4, 3), Rectangle(2, 5, 1, 6, 9), Rectangle(1, 8, 1, 9.5, 3)},
                 "Steps 1 to 2 unchanged: running from step 3"},
        EditCase{"ChangedLaterMaskLayer",
                 kBase,
                 {Rectangle(1, 1, 1, 4, 3), Rectangle(2, 5, 1, 7, 9), Rectangle(1, 8, 1, 9, 3)},
                 "Steps 1 to 6 unchanged: running from step 7"},
        EditCase{"PolygonAddedToAMaskLayer",
                 kBase,
                 {Rectangle(1, 1, 1, 4, 3), Rectangle(2, 5, 1, 6, 9), Rectangle(1, 8, 1, 9, 3),
                  Rectangle(2, 10, 1, 11, 2)},
                 "Steps 1 to 6 unchanged: running from step 7"},
        // What a layout written by another program changes: the order of the polygons,
        // their start vertex and direction. The photo step sees the same mask.
        EditCase{"ResavedInAnotherOrder",
                 kBase,
                 {Rotated(Reversed(Rectangle(1, 8, 1, 9, 3)), 2), Rectangle(2, 5, 1, 6, 9),
                  Rotated(Rectangle(1, 1, 1, 4, 3), 3)},
                 "No step changed"},
        EditCase{"RepeatedVertexAndNoClosingOne",
                 kBase,
                 {Rectangle(1, 1, 1, 4, 3), Rectangle(2, 5, 1, 6, 9),
                  MaskPolygonOf(1, {{8, 1}, {9, 1}, {9, 1}, {9, 3}, {8, 3}})},
                 "No step changed"},
        // Any datatype of the layer is part of the mask of -mask_id L.
        EditCase{"OtherDatatypeOfTheLayer",
                 kBase,
                 {Rectangle(1, 1, 1, 4, 3), Rectangle(2, 5, 1, 6, 9), Rectangle(1, 8, 1, 9, 3),
                  WithDatatype(Rectangle(2, 0, 0, 1, 1), 44)},
                 "Steps 1 to 6 unchanged: running from step 7"},
        // A layer that no photo step uses changes nothing.
        EditCase{"UnusedLayer",
                 kBase,
                 {Rectangle(1, 1, 1, 4, 3), Rectangle(2, 5, 1, 6, 9), Rectangle(1, 8, 1, 9, 3),
                  Rectangle(7, 0, 0, 1, 1)},
                 "No step changed"}),
    [](const auto& info) { return std::string(info.param.name); });

// With -mask_id L/D only datatype D is the mask: a polygon of another datatype of the
// layer changes nothing, one of D does.
TEST(ChangeDetectorDatatypes, OnlyTheMasksDatatypeCounts) {
  // The same read file is passed for both sides below, so a reported change can come only from the
  // masks.
  const auto file = testing::ReadText(Replace(kBase, "-mask_id 2 ", "-mask_id 2/0 "));
  ASSERT_EQ(file.result, 0);
  std::vector<MaskPolygon> other = kMasks, same = kMasks;
  // Both lists gain the same square on layer 2. They differ only in its datatype: 44 here, and in
  // the next line the one Rectangle leaves in place, which must be 0 for the last expectation to
  // hold.
  other.push_back(WithDatatype(Rectangle(2, 0, 0, 1, 1), 44));
  same.push_back(Rectangle(2, 0, 0, 1, 1));
  EXPECT_EQ(ChangeLine(FindFirstChange(file.file, kMasks, file.file, other)), "No step changed");
  EXPECT_EQ(ChangeLine(FindFirstChange(file.file, kMasks, file.file, same)),
            "Steps 1 to 6 unchanged: running from step 7");
}

}  // namespace
}  // namespace vorlen
