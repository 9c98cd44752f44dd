// Paths become closed polygons while the file is read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gds/gds_path.h"
#include "gds_test_support.h"

namespace vorlen {
namespace {

using testing::GdsWriter;
using testing::GdsXy;
using P = std::vector<GdsPoint>;

// One row of the table: a centre line with its width and end type as written to the file, and the
// closed polygon it must become. The polygon is compared point for point, so its starting corner
// and direction count as well as its shape.
struct PathCase {
  const char* name;
  std::vector<GdsXy> points;
  std::int32_t width;
  std::int32_t path_type;  // -1: no PATHTYPE record
  // Runs along the left side of the path, back along the right side, and repeats the first corner,
  // so n distinct points give 2n + 1. It is held in wider points than the file's, so corners
  // outside 32 bits can be written down.
  P polygon;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// In MitreJoin the half width is 5: at (100, 0) the left sides y = 5 and x = 95 meet at (95, 5),
// the right sides y = -5 and x = 105 at (105, -5). In OddWidthTruncates 2.5 becomes 2, for the
// sides and for the extended ends alike.
const PathCase kPathCases[] = {
    {"FlushEnds", {{0, 0}, {100, 0}}, 10, 0, {{0, 5}, {100, 5}, {100, -5}, {0, -5}, {0, 5}}},
    {"NoPathtypeIsFlush", {{0, 0}, {100, 0}}, 10, -1, {{0, 5}, {100, 5}, {100, -5}, {0, -5}, {0, 5}}},
    {"ExtendedEnds", {{0, 0}, {100, 0}}, 10, 2, {{-5, 5}, {105, 5}, {105, -5}, {-5, -5}, {-5, 5}}},
    {"RoundEndsAsExtended", {{0, 0}, {100, 0}}, 10, 1, {{-5, 5}, {105, 5}, {105, -5}, {-5, -5}, {-5, 5}}},
    {"VariableAsExtended", {{0, 0}, {100, 0}}, 10, 4, {{-5, 5}, {105, 5}, {105, -5}, {-5, -5}, {-5, 5}}},
    {"OtherTypeAsFlush", {{0, 0}, {100, 0}}, 10, 3, {{0, 5}, {100, 5}, {100, -5}, {0, -5}, {0, 5}}},
    {"DownwardFirstSideIsLeft", {{0, 100}, {0, 0}}, 10, 0, {{5, 100}, {5, 0}, {-5, 0}, {-5, 100}, {5, 100}}},
    {"MitreJoin",
     {{0, 0}, {100, 0}, {100, 100}},
     10,
     0,
     {{0, 5}, {95, 5}, {95, 100}, {105, 100}, {105, -5}, {0, -5}, {0, 5}}},
    // An inner point where the path goes straight on: the point moved to either side.
    {"StraightOnInnerPoint",
     {{0, 0}, {50, 0}, {100, 0}},
     10,
     0,
     {{0, 5}, {50, 5}, {100, 5}, {100, -5}, {50, -5}, {0, -5}, {0, 5}}},
    // Repeated points are dropped before the conversion.
    {"RepeatedPoints",
     {{0, 0}, {0, 0}, {100, 0}, {100, 0}},
     10,
     0,
     {{0, 5}, {100, 5}, {100, -5}, {0, -5}, {0, 5}}},
    {"OddWidthTruncates", {{0, 0}, {100, 0}}, 5, 2, {{-2, 2}, {102, 2}, {102, -2}, {-2, -2}, {-2, 2}}},
    {"ZeroWidth", {{0, 0}, {100, 0}}, 0, 2, {{0, 0}, {100, 0}, {100, 0}, {0, 0}, {0, 0}}},
    // Extended ends beyond the 32-bit range of the file's coordinates are kept exactly.
    {"CornersBeyond32Bits",
     {{-2147483648, 0}, {2147483647, 0}},
     2000,
     2,
     {{-2147484648, 1000},
      {2147484647, 1000},
      {2147484647, -1000},
      {-2147484648, -1000},
      {-2147484648, 1000}}},
};

class PathCaseTest : public ::testing::TestWithParam<PathCase> {};

// Goes through a written stream rather than calling PathToPolygon, so the defaults of absent
// records and the storage of the points are checked too.
TEST_P(PathCaseTest, BecomesItsPolygon) {
  const PathCase& c = GetParam();
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A").Path(7, c.width, c.points, c.path_type);
  w.EndStructure().EndLibrary();
  const auto loaded = testing::LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  const GdsBoundary& b = loaded->Cell("A").boundaries.at(0);
  EXPECT_EQ(b.layer, 7);
  EXPECT_THAT(b.points(), ::testing::ElementsAreArray(c.polygon));
}

// GoogleTest builds test names from these, so each name in the table must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, PathCaseTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The types come as 1, 1, 4, 4, 1: the last one shows that a type is remembered as reported even
// after another type has been seen.
TEST(PathTest, EachUnsupportedTypeWarnsOncePerReading) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  for (int type : {1, 1, 4, 4, 1}) w.Path(1, 10, {{0, 0}, {100, 0}}, type);
  w.EndStructure().EndLibrary();
  const auto loaded = testing::LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  const std::string round =
      "WARNING: path type 1 (round ended) is not supported and will be converted to type 2";
  const std::string variable =
      "WARNING: path type 4 (variable length) is not supported and will be converted to type 2";
  EXPECT_EQ(std::count(loaded->lines.begin(), loaded->lines.end(), round), 1);
  EXPECT_EQ(std::count(loaded->lines.begin(), loaded->lines.end(), variable), 1);
  // A second reading warns again.
  EXPECT_EQ(testing::LoadBytes(w.Bytes())->Logged(round), true);
}

// Every path starts from type 0 and width 0 unless its own records say otherwise.
TEST(PathTest, StateDoesNotCarryToTheNextPath) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A").Path(1, 10, {{0, 0}, {100, 0}}, 2);
  // Written record by record to leave out WIDTH and PATHTYPE. Carried over from the first path,
  // width 10 and type 2 would give corners such as (-5, 5); with neither, the polygon folds onto
  // its centre line.
  w.Record(testing::gds::kPath, 0).Int16(testing::gds::kLayer, {1}).Points({{0, 0}, {100, 0}});
  w.EndElement().EndStructure().EndLibrary();
  const auto loaded = testing::LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  EXPECT_THAT(loaded->Cell("A").boundaries.at(1).points(),
              ::testing::ElementsAreArray(P{{0, 0}, {100, 0}, {100, 0}, {0, 0}, {0, 0}}));
}

TEST(PathTest, DirectConversionRejectsWhatCannotBeDrawn) {
  P out;
  EXPECT_FALSE(PathToPolygon({}, 10, 0, out));
  EXPECT_FALSE(PathToPolygon({{1, 1}, {1, 1}, {1, 1}}, 10, 0, out));
  // On a turn straight back the sides of the two legs are parallel, so they have no mitre corner
  // to meet in.
  EXPECT_FALSE(PathToPolygon({{0, 0}, {100, 0}, {0, 0}}, 10, 2, out));
  EXPECT_TRUE(PathToPolygon({{0, 0}, {100, 0}, {200, 0}, {200, 50}}, 10, 0, out));
  // Four points give 2 * 4 + 1 corners, since the straight-on point (100, 0) is kept.
  EXPECT_EQ(out.size(), 9u);
  // Extreme coordinates and a needle-sharp turn saturate instead of overflowing.
  EXPECT_TRUE(PathToPolygon({{-2147483648, 0}, {2147483647, 1}, {-2147483648, 2}}, 2147483647, 2, out));
  // Only closure is checked here, not where the saturated corners lie.
  EXPECT_EQ(out.front(), out.back());
}

}  // namespace
}  // namespace vorlen
