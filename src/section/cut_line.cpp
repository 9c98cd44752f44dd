/*
 * Derives the window rectangle from the grid and its margins, then cuts a line down to the part
 * inside it. The line is treated as start + t * (dx, dy) with t from 0 to 1, and the window edges
 * narrow that range from both ends.
 */
#include "section/cut_line.h"

#include <algorithm>
#include <cmath>

namespace vorlen {

double CutLine::Length() const { return std::hypot(x1 - x0, y1 - y0); }

WindowBounds WindowOf(const Grid& grid) {
  WindowBounds bounds;
  bounds.x_min = static_cast<double>(grid.grid_x0) + grid.margin_x;
  bounds.y_min = static_cast<double>(grid.grid_y0) + grid.margin_y;
  bounds.x_max = static_cast<double>(grid.grid_x0) + grid.grid_width - grid.margin_x;
  bounds.y_max = static_cast<double>(grid.grid_y0) + grid.grid_length - grid.margin_y;
  return bounds;
}

ClippedCut ClipCutLine(const Grid& grid, const CutLine& line) {
  ClippedCut result;
  const double dx = line.x1 - line.x0;
  const double dy = line.y1 - line.y0;
  if (dx == 0.0 && dy == 0.0) return result;  // kNoLength

  const WindowBounds w = WindowOf(grid);
  double t0 = 0.0;
  double t1 = 1.0;
  // One pair per window edge: p * t <= q keeps the inside.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {line.x0 - w.x_min, w.x_max - line.x0, line.y0 - w.y_min, w.y_max - line.y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) {
        result.fit = CutFit::kOutside;
        return result;
      }
      continue;
    }
    // With a window of x from 0 to 10 and a line from x = -5 to 15, dx is 20: the left edge gives
    // t0 = -5 / -20 = 0.25 and the right edge t1 = 15 / 20 = 0.75.
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
  }
  if (!(t0 < t1)) {
    result.fit = CutFit::kOutside;
    return result;
  }
  result.fit = (t0 > 0.0 || t1 < 1.0) ? CutFit::kClipped : CutFit::kInside;
  // Ends that were inside stay bit for bit as given.
  result.line.x0 = t0 > 0.0 ? line.x0 + t0 * dx : line.x0;
  result.line.y0 = t0 > 0.0 ? line.y0 + t0 * dy : line.y0;
  result.line.x1 = t1 < 1.0 ? line.x0 + t1 * dx : line.x1;
  result.line.y1 = t1 < 1.0 ? line.y0 + t1 * dy : line.y1;
  return result;
}

}  // namespace vorlen
