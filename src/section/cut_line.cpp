#include "section/cut_line.h"

#include <fmt/format.h>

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
  if (line.x0 == line.x1 && line.y0 == line.y1) return result;  // kNoLength

  // Clipping does not change under a scale by a power of two, so a line whose ends are so
  // far apart that their difference overflows is clipped at half size.
  double scale = 1.0;
  CutLine l = line;
  WindowBounds w = WindowOf(grid);
  if (!std::isfinite(l.x1 - l.x0) || !std::isfinite(l.y1 - l.y0)) {
    scale = 2.0;
    l = {line.x0 * 0.5, line.y0 * 0.5, line.x1 * 0.5, line.y1 * 0.5};
    w = {w.x_min * 0.5, w.y_min * 0.5, w.x_max * 0.5, w.y_max * 0.5};
  }
  const double dx = l.x1 - l.x0;
  const double dy = l.y1 - l.y0;

  // Liang-Barsky: one pair per window edge, p * t <= q keeps the inside. Each end of the
  // kept interval remembers the edge that set it (-1: the line's own end).
  const double edges[4] = {w.x_min, w.x_max, w.y_min, w.y_max};
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {l.x0 - w.x_min, w.x_max - l.x0, l.y0 - w.y_min, w.y_max - l.y0};
  double t0 = 0.0;
  double t1 = 1.0;
  int edge0 = -1;
  int edge1 = -1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) {
        result.fit = CutFit::kOutside;
        return result;
      }
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0 && t > t0) {
      t0 = t;
      edge0 = i;
    } else if (p[i] > 0.0 && t < t1) {
      t1 = t;
      edge1 = i;
    }
  }
  // With far ends the parameters lose the window's scale (t0 and t1 of a line 1e20 long
  // through a 20 um window are the same double), so they only choose the edges; the ends
  // are recomputed on those edges and the decision is taken on them.
  if (!(t0 <= t1)) {
    result.fit = CutFit::kOutside;
    return result;
  }
  auto end_on = [&](int edge, double t, double x, double y, double* ox, double* oy) {
    if (edge < 0) {  // the line's own end, bit for bit
      *ox = x;
      *oy = y;
    } else if (edge < 2) {
      *ox = edges[edge];
      *oy = std::clamp(l.y0 + t * dy, w.y_min, w.y_max);
    } else {
      *ox = std::clamp(l.x0 + t * dx, w.x_min, w.x_max);
      *oy = edges[edge];
    }
  };
  CutLine& c = result.line;
  end_on(edge0, t0, l.x0, l.y0, &c.x0, &c.y0);
  end_on(edge1, t1, l.x1, l.y1, &c.x1, &c.y1);
  // The kept part must run the line's way with a length; touching a corner or running
  // along the outside of an edge leaves none. The direction is scaled to at most 1 so
  // that the product cannot overflow.
  const double norm = std::max(std::fabs(dx), std::fabs(dy));
  const double along = (c.x1 - c.x0) * (dx / norm) + (c.y1 - c.y0) * (dy / norm);
  if (!(along > 0.0)) {
    result.fit = CutFit::kOutside;
    result.line = {};
    return result;
  }
  result.fit = (edge0 >= 0 || edge1 >= 0) ? CutFit::kClipped : CutFit::kInside;
  if (scale != 1.0) c = {c.x0 * scale, c.y0 * scale, c.x1 * scale, c.y1 * scale};
  return result;
}

std::string CutFitMessage(const CutLine& line, CutFit fit) {
  switch (fit) {
    case CutFit::kNoLength:
      return "The cut line has no length";
    case CutFit::kOutside:
      return fmt::format("The cut line from ({}, {}) um to ({}, {}) um does not cross the window",
                         line.x0, line.y0, line.x1, line.y1);
    case CutFit::kClipped:
      return "The cut line was clipped to the window";
    case CutFit::kInside:
      break;
  }
  return {};
}

}  // namespace vorlen
