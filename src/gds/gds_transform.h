#pragma once
// Placement of cell instances: the transform of one instance in the coordinates of the
// top cell, and the point and box transforms shared by the extents and the extraction.
// Every double-to-integer conversion truncates toward zero and saturates at the 64-bit
// limits (a hostile magnification must not overflow).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gds/gds_database.h"

namespace vorlen {

struct GdsTransform {
  bool reflect = false;  // reflection about the x axis, applied first
  GdsPoint offset;       // translation, applied last
  double mag = 1.0;
  double angle = 0.0;  // radians, counter-clockwise
};

// Truncates toward zero into 64 bits; NaN gives 0, values beyond the range the limit.
std::int64_t TruncateToInt64(double value);
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t SaturatingSub(std::int64_t a, std::int64_t b);

GdsPoint TransformPoint(GdsPoint point, const GdsTransform& transform);
// Undoes TransformPoint in reverse order: translation, rotation and magnification,
// reflection.
GdsPoint InverseTransformPoint(GdsPoint point, const GdsTransform& transform);
// The box of the four transformed corners.
GdsBox TransformBox(const GdsBox& box, const GdsTransform& transform, bool inverse = false);
// Enlarges box to hold the corners of other (of an empty one too: its corners are points).
// Inline: the extents visit every boundary of a layout.
inline void ExtendBox(GdsBox& box, const GdsBox& other) {
  box.min_x = std::min({box.min_x, other.min_x, other.max_x});
  box.min_y = std::min({box.min_y, other.min_y, other.max_y});
  box.max_x = std::max({box.max_x, other.min_x, other.max_x});
  box.max_y = std::max({box.max_y, other.min_y, other.max_y});
}

// The transform of an instance placed at `point` by an SREF or AREF inside a cell
// placed by parent. Under a reflecting parent the element's angle is subtracted: the
// reflection reverses the sense of every rotation below it.
template <typename Element>
GdsTransform ChildTransform(const GdsTransform& parent, const Element& element, GdsPoint point);
GdsTransform ChildTransformOf(const GdsTransform& parent, std::uint16_t strans, double angle,
                              double mag, GdsPoint point);
template <typename Element>
GdsTransform ChildTransform(const GdsTransform& parent, const Element& element, GdsPoint point) {
  return ChildTransformOf(parent, element.strans, element.angle, element.mag, point);
}

// The instance points of an AREF: Point(c, r) for c in [0, columns) (outer loop) and
// r in [0, rows) (inner loop). Zero columns or rows place nothing.
struct ArefLatticePoints {
  int columns = 0;
  int rows = 0;
  double column_dx = 0, column_dy = 0, row_dx = 0, row_dy = 0;
  double x0 = 0, y0 = 0;
  GdsPoint Point(int column, int row) const {
    return {TruncateToInt64(row_dx * row + (column_dx * column + x0)),
            TruncateToInt64(row_dy * row + (column_dy * column + y0))};
  }
  std::int64_t Count() const { return std::int64_t{columns} * rows; }
};
ArefLatticePoints ArefLattice(const GdsAref& aref);

// TransformPoint with the sine and cosine computed once, for loops over many points of
// one transform. Gives exactly the results of TransformPoint.
class PointTransformer {
 public:
  explicit PointTransformer(const GdsTransform& transform);
  GdsPoint Apply(GdsPoint point) const;
  GdsBox ApplyBox(const GdsBox& box) const;
  bool IsIdentity() const { return identity_; }

 private:
  GdsTransform t_;
  double cos_ = 1.0, sin_ = 0.0;
  bool identity_ = true;
};

}  // namespace vorlen
