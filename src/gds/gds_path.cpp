/*
 * Turns a centre line and a width into a closed outline. Each segment yields two parallel lines,
 * half the width to either side; outline corners are where the lines of neighbouring segments
 * meet, and perpendiculars cut off both ends. One side fills the polygon from the front and the
 * other from the back, so the points go round in order.
 */
#include "gds/gds_path.h"

#include <cmath>

#include "gds/gds_transform.h"

namespace vorlen {

namespace {

struct Line {
  double a, b, c;
};

// Where two lines a*x + b*y + c = 0 meet.
GdsPoint Meet(const Line& p, const Line& q) {
  const double det = p.a * q.b - q.a * p.b;
  return {TruncateToInt64((p.b * q.c - q.b * p.c) / det),
          TruncateToInt64((q.a * p.c - p.a * q.c) / det)};
}

}  // namespace

bool PathToPolygon(const std::vector<GdsPoint>& input, double width, int path_type,
                   std::vector<GdsPoint>& polygon) {
  // Repeated points say nothing about the path's course; every layout tool drops them.
  std::vector<GdsPoint> pts;
  pts.reserve(input.size());
  for (const GdsPoint& p : input) {
    // Only neighbours are compared, so a path may revisit an earlier point. Each segment left has
    // a non-zero length, which the divisions by length rely on.
    if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
  }
  const std::size_t n = pts.size();
  if (n < 2) return false;
  const double h = width / 2.0;

  struct Segment {
    double dx, dy, length;
    Line first, second;
  };
  std::vector<Segment> seg(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double xi = static_cast<double>(pts[i].x), yi = static_cast<double>(pts[i].y);
    const double dx = static_cast<double>(pts[i + 1].x - pts[i].x);
    const double dy = static_cast<double>(pts[i + 1].y - pts[i].y);
    const double length = std::sqrt(dx * dx + dy * dy);
    // Puts the line dy*x - dx*y + c = 0 through the segment; adding h * length shifts it by h.
    // From (0,0) to (10,0) with h = 2, first is y = 2 and second is y = -2.
    const double c = yi * dx - xi * dy;
    seg[i] = {dx, dy, length, {dy, -dx, c + h * length}, {dy, -dx, c - h * length}};
  }

  GdsPoint start = pts[0], end = pts[n - 1];
  if (path_type == 2) {
    const Segment& s0 = seg.front();
    start.x += TruncateToInt64(h * (-s0.dx / s0.length));
    start.y += TruncateToInt64(h * (-s0.dy / s0.length));
    const Segment& sl = seg.back();
    end.x += TruncateToInt64(h * (sl.dx / sl.length));
    end.y += TruncateToInt64(h * (sl.dy / sl.length));
  }
  auto perpendicular = [](const Segment& s, GdsPoint p) {
    return Line{s.dx, s.dy,
                -(s.dx * static_cast<double>(p.x) + s.dy * static_cast<double>(p.y))};
  };

  // For n = 3, first takes entries 0, 1, 2, second takes 5, 4, 3, and entry 6 repeats entry 0.
  polygon.assign(2 * n + 1, GdsPoint{});
  const Line start_line = perpendicular(seg.front(), start);
  polygon[0] = Meet(seg.front().first, start_line);
  polygon[2 * n - 1] = Meet(seg.front().second, start_line);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Segment& before = seg[i - 1];
    const Segment& after = seg[i];
    // Exact test on the integer directions: doubles could round a slight turn to zero.
    const __int128 ax = pts[i].x - pts[i - 1].x, ay = pts[i].y - pts[i - 1].y;
    const __int128 bx = pts[i + 1].x - pts[i].x, by = pts[i + 1].y - pts[i].y;
    // A zero cross product means parallel segments, whose offset lines have no single meeting
    // point; the dot product then tells straight on from reversal.
    if (ax * by - ay * bx == 0) {
      if (ax * bx + ay * by < 0) return false;  // turns back on itself
      // Goes straight on: the point moved by h to either side.
      const double nx = -before.dy / before.length, ny = before.dx / before.length;
      const double x = static_cast<double>(pts[i].x), y = static_cast<double>(pts[i].y);
      polygon[i] = {TruncateToInt64(x + h * nx), TruncateToInt64(y + h * ny)};
      polygon[2 * n - 1 - i] = {TruncateToInt64(x - h * nx), TruncateToInt64(y - h * ny)};
    } else {
      polygon[i] = Meet(before.first, after.first);
      polygon[2 * n - 1 - i] = Meet(before.second, after.second);
    }
  }
  const Line end_line = perpendicular(seg.back(), end);
  polygon[n - 1] = Meet(seg.back().first, end_line);
  polygon[n] = Meet(seg.back().second, end_line);
  polygon[2 * n] = polygon[0];
  return true;
}

}  // namespace vorlen
