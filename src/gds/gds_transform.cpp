/*
 * Carries points and boxes from a cell's own coordinates to those of the top cell and back. A walk
 * down the hierarchy composes one transform per instance from its parent's, takes the instance
 * points of an array from its lattice, and then maps geometry. Forward mapping ends in a single
 * routine, so the one-off functions and the class with stored sine and cosine agree to the last
 * unit.
 */
#include "gds/gds_transform.h"

#include <algorithm>
#include <limits>

namespace vorlen {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
}  // namespace

std::int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (value >= 9223372036854775808.0) return kMax;
  // Strict, because -2^63 itself fits; the cast below is defined only for values inside the range.
  if (value < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(value);
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of b alone picks the
  // limit.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A difference overflows only when the signs differ: 0 - kMin has b < 0 and gives kMax.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

// The offset is added as an integer after truncation, so a large offset costs no precision. With
// reflection, angle 0, mag 2 and offset (10, 10), point (3, 4) becomes (6, -8), then (16, 2).
static GdsPoint TransformWith(GdsPoint p, const GdsTransform& t, double c, double s) {
  const double x = static_cast<double>(p.x);
  const double y = t.reflect ? -static_cast<double>(p.y) : static_cast<double>(p.y);
  return {SaturatingAdd(TruncateToInt64((x * c - y * s) * t.mag), t.offset.x),
          SaturatingAdd(TruncateToInt64((y * c + x * s) * t.mag), t.offset.y)};
}

GdsPoint TransformPoint(GdsPoint point, const GdsTransform& transform) {
  return TransformWith(point, transform, std::cos(transform.angle), std::sin(transform.angle));
}

// The result is truncated again, so a round trip can miss the starting point by some units.
GdsPoint InverseTransformPoint(GdsPoint point, const GdsTransform& transform) {
  const double dx = static_cast<double>(SaturatingSub(point.x, transform.offset.x));
  const double dy = static_cast<double>(SaturatingSub(point.y, transform.offset.y));
  const double c = std::cos(-transform.angle);
  const double s = std::sin(-transform.angle);
  const double x = (dx * c - dy * s) / transform.mag;
  double y = (dy * c + dx * s) / transform.mag;
  if (transform.reflect) y = -y;
  return {TruncateToInt64(x), TruncateToInt64(y)};
}

static void AddPoint(GdsBox& box, GdsPoint p) {
  box.min_x = std::min(box.min_x, p.x);
  box.min_y = std::min(box.min_y, p.y);
  box.max_x = std::max(box.max_x, p.x);
  box.max_y = std::max(box.max_y, p.y);
}

GdsBox TransformBox(const GdsBox& box, const GdsTransform& transform, bool inverse) {
  // All four are needed: under rotation any corner may become an extreme.
  const GdsPoint corners[4] = {{box.min_x, box.min_y},
                               {box.min_x, box.max_y},
                               {box.max_x, box.max_y},
                               {box.max_x, box.min_y}};
  GdsBox out;
  if (inverse) {
    for (const GdsPoint& c : corners) AddPoint(out, InverseTransformPoint(c, transform));
  } else {
    const double co = std::cos(transform.angle), si = std::sin(transform.angle);
    for (const GdsPoint& c : corners) AddPoint(out, TransformWith(c, transform, co, si));
  }
  return out;
}

GdsTransform ChildTransformOf(const GdsTransform& parent, std::uint16_t strans, double angle,
                              double mag, GdsPoint point) {
  GdsTransform child;
  child.offset = TransformPoint(point, parent);
  // Reflecting after a turn by b equals turning by -b after reflecting, hence the minus sign.
  child.angle = parent.reflect ? parent.angle - angle : parent.angle + angle;
  child.mag = parent.mag * mag;
  // Two reflections cancel, so the flags combine as exclusive or.
  child.reflect = parent.reflect != ((strans & 0x8000) != 0);
  return child;
}

ArefLatticePoints ArefLattice(const GdsAref& aref) {
  ArefLatticePoints l;
  l.columns = aref.columns;
  l.rows = aref.rows;
  // Returns before the divisions by zero below; Count() is then 0.
  if (l.columns == 0 || l.rows == 0) return l;
  const GdsPoint& p0 = aref.points[0];
  const GdsPoint& p1 = aref.points[1];
  const GdsPoint& p2 = aref.points[2];
  // p1 lies a full `columns` steps from p0, one past the last instance: 30 units over 3 columns
  // give a step of 10 and instances at 0, 10 and 20.
  l.column_dx = static_cast<double>(p1.x - p0.x) / l.columns;
  l.column_dy = static_cast<double>(p1.y - p0.y) / l.columns;
  l.row_dx = static_cast<double>(p2.x - p0.x) / l.rows;
  l.row_dy = static_cast<double>(p2.y - p0.y) / l.rows;
  l.x0 = static_cast<double>(p0.x);
  l.y0 = static_cast<double>(p0.y);
  return l;
}

PointTransformer::PointTransformer(const GdsTransform& transform)
    : t_(transform), cos_(std::cos(transform.angle)), sin_(std::sin(transform.angle)) {
  identity_ = !t_.reflect && t_.angle == 0.0 && t_.mag == 1.0 && t_.offset == GdsPoint{};
}

GdsPoint PointTransformer::Apply(GdsPoint point) const {
  // trunc(x * 1 - y * 0) == x wherever x is exact in a double.
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  // From 2^53 on, conversion to double may round, so such points take the full path to keep
  // matching TransformPoint.
  if (identity_ && point.x > -kExact && point.x < kExact && point.y > -kExact &&
      point.y < kExact)
    return point;
  return TransformWith(point, t_, cos_, sin_);
}

GdsBox PointTransformer::ApplyBox(const GdsBox& box) const {
  GdsBox out;
  AddPoint(out, Apply({box.min_x, box.min_y}));
  AddPoint(out, Apply({box.min_x, box.max_y}));
  AddPoint(out, Apply({box.max_x, box.max_y}));
  AddPoint(out, Apply({box.max_x, box.min_y}));
  return out;
}

}  // namespace vorlen
