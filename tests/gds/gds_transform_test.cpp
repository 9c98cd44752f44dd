/*
 * Checks the integer geometry behind cell placement: mapping points and boxes forwards and back,
 * composing a parent's transform with a reference's, and spreading an array over its lattice. A
 * point is reflected in the x axis, then magnified and turned, then offset, and the inverse and
 * composed cases depend on that order. Results are 64-bit integers that truncate towards zero and
 * saturate instead of overflowing, so some expected values sit one unit short.
 */
#include "gds/gds_transform.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

// Angles as the reader holds them: degrees to radians, rounded to single precision.
double Deg(double degrees) { return static_cast<float>(degrees * std::numbers::pi / 180.0); }

struct PointCase {
  const char* name;
  // Initialised as reflect, offset, magnification, angle in radians; an empty one is the identity.
  GdsTransform t;
  GdsPoint in, out;
};

// Angle90Offset fixes when truncation happens: the turn leaves x near -0.00004, which becomes 0
// before 5 is added; adding first would end at 4. ReflectThen90 fixes the order: (0, 10) reflects
// to (0, -10) and turns to just under (10, 0), hence 9.
const PointCase kPointCases[] = {
    {"Identity", {}, {7, -3}, {7, -3}},
    {"Offset", {false, {100, -50}, 1.0, 0.0}, {7, -3}, {107, -53}},
    {"Reflect", {true, {0, 0}, 1.0, 0.0}, {7, -3}, {7, 3}},
    {"Mag", {false, {0, 0}, 2.5, 0.0}, {3, -3}, {7, -7}},  // 7.5 and -7.5 truncate to zero
    // The single-precision 90 degrees is a little more than a right angle.
    {"Angle90", {false, {0, 0}, 1.0, Deg(90)}, {1000, 0}, {0, 999}},
    {"Angle90Offset", {false, {5, 5}, 1.0, Deg(90)}, {1000, 0}, {5, 1004}},
    {"ReflectThen90", {true, {0, 0}, 1.0, Deg(90)}, {0, 10}, {9, 0}},
    {"HostileMag", {false, {0, 0}, 1e30, 0.0}, {5, -5},
     {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}},
    {"OffsetSaturates", {false, {std::numeric_limits<std::int64_t>::max(), 0}, 1.0, 0.0}, {5, 0},
     {std::numeric_limits<std::int64_t>::max(), 0}},
};

void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }
class TransformPointTest : public ::testing::TestWithParam<PointCase> {};

TEST_P(TransformPointTest, MapsThePoint) {
  const PointCase& c = GetParam();
  EXPECT_EQ(TransformPoint(c.in, c.t), c.out);
  EXPECT_EQ(PointTransformer(c.t).Apply(c.in), c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, TransformPointTest, ::testing::ValuesIn(kPointCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The inverse undoes translation, then rotation and magnification, then reflection.
TEST(InverseTransformPointTest, UndoesTheForwardTransform) {
  const GdsTransform transforms[] = {
      {true, {1000, -200}, 1.0, 0.0},
      {true, {1000, -200}, 2.0, std::numbers::pi},
      {false, {-7, 3}, 4.0, 0.0},
      {true, {0, 0}, 1.0, std::numbers::pi / 2},
      {true, {50, 60}, 1.0, 3 * std::numbers::pi / 2},
  };
  for (const GdsTransform& t : transforms) {
    for (GdsPoint p : {GdsPoint{0, 0}, GdsPoint{300, 100}, GdsPoint{-40, 25}}) {
      // The tolerance of 1 relies on magnifications of at least 1. At 0.5, nearly one unit lost
      // going forward would come back as nearly two.
      const GdsPoint back = InverseTransformPoint(TransformPoint(p, t), t);
      EXPECT_NEAR(back.x, p.x, 1) << t.reflect << " " << t.angle;
      EXPECT_NEAR(back.y, p.y, 1) << t.reflect << " " << t.angle;
    }
  }
  // A reflected quarter turn: forward (x, y) -> (y, x) + offset, so the way back swaps
  // (within the truncation of the inexact cosine). Undoing the reflection first would
  // give (-300, -100).
  const GdsTransform t{true, {10, 20}, 1.0, std::numbers::pi / 2};
  // Less the offset this is (100, 300); turning back gives (300, -100), and the reflection then
  // gives (300, 100).
  const GdsPoint back = InverseTransformPoint({110, 320}, t);
  EXPECT_NEAR(back.x, 300, 1);
  EXPECT_NEAR(back.y, 100, 1);
  // Zero magnification has no inverse, so positive coordinates must come back saturated.
  EXPECT_EQ(InverseTransformPoint({5, 5}, GdsTransform{false, {0, 0}, 0.0, 0.0}),
            (GdsPoint{std::numeric_limits<std::int64_t>::max(),
                      std::numeric_limits<std::int64_t>::max()}));
}

TEST(TransformBoxTest, BoxOfTheCornersAndUnion) {
  const GdsBox box{0, 0, 10, 20};
  EXPECT_EQ(TransformBox(box, {true, {0, 0}, 1.0, 0.0}), (GdsBox{0, -20, 10, 0}));
  // The last argument asks for the inverse: x runs from (0 - 100) / 2 = -50 to (10 - 100) / 2 =
  // -45.
  EXPECT_EQ(TransformBox(box, {false, {100, 0}, 2.0, 0.0}, true), (GdsBox{-50, 0, -45, 10}));
  GdsBox u{0, 0, 0, 0};
  ExtendBox(u, {-5, 3, 2, 9});
  EXPECT_EQ(u, (GdsBox{-5, 0, 2, 9}));
  // A default box adds nothing to a union, unlike the zero box above, which keeps the origin
  // inside the result.
  GdsBox empty;
  ExtendBox(empty, box);
  EXPECT_EQ(empty, box);
}

TEST(ChildTransformTest, ComposesAndReversesAnglesUnderAReflection) {
  GdsSref s;
  s.strans = 0x8000;
  s.angle = 0.5;
  s.mag = 2.0;
  const GdsTransform plain_parent{false, {100, 0}, 3.0, 0.25};
  const GdsTransform c1 = ChildTransform(plain_parent, s, {10, 0});
  EXPECT_TRUE(c1.reflect);
  EXPECT_EQ(c1.angle, 0.75);
  EXPECT_EQ(c1.mag, 6.0);
  EXPECT_EQ(c1.offset, TransformPoint({10, 0}, plain_parent));
  const GdsTransform reflected_parent{true, {0, 0}, 1.0, 0.25};
  const GdsTransform c2 = ChildTransform(reflected_parent, s, {0, 0});
  // Two reflections cancel, and the parent's reverses the inner angle. The result stays at -0.25,
  // not wrapped into a positive turn.
  EXPECT_FALSE(c2.reflect);
  EXPECT_EQ(c2.angle, 0.25 - 0.5);
}

TEST(ArefLatticeTest, ColumnsOuterRowsInner) {
  GdsAref a;
  a.columns = 3;
  a.rows = 2;
  a.points[0] = {0, 0};
  // The far end lies a whole number of columns away, not at the last instance: the step is 300 / 3
  // = 100.
  a.points[1] = {300, 0};
  a.points[2] = {0, 200};
  const ArefLatticePoints l = ArefLattice(a);
  std::vector<GdsPoint> points;
  for (int c = 0; c < l.columns; ++c)
    for (int r = 0; r < l.rows; ++r) points.push_back(l.Point(c, r));
  EXPECT_THAT(points, ::testing::ElementsAre(GdsPoint{0, 0}, GdsPoint{0, 100}, GdsPoint{100, 0},
                                             GdsPoint{100, 100}, GdsPoint{200, 0},
                                             GdsPoint{200, 100}));
  // Steps that do not divide evenly truncate per point; zero columns place nothing.
  a.points[1] = {-100, 0};
  EXPECT_EQ(ArefLattice(a).Point(1, 0), (GdsPoint{-33, 0}));
  a.columns = 0;
  EXPECT_EQ(ArefLattice(a).Count(), 0);
}

}  // namespace
}  // namespace vorlen
