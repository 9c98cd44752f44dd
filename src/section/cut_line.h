#pragma once
// A straight cut through the structure in layout micrometres (the coordinates of the
// process file's `location`), and its clipping to the window.

#include <string>

#include "engine/grid.h"

namespace vorlen {

struct CutLine {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;

  double Length() const;
};

// The window the process file cut out of the layout, in layout micrometres: the grid
// without its margins.
struct WindowBounds {
  double x_min = 0.0;
  double y_min = 0.0;
  double x_max = 0.0;
  double y_max = 0.0;
};
WindowBounds WindowOf(const Grid& grid);

enum class CutFit {
  kInside,    // the line lies in the window as given
  kClipped,   // part of it lay outside; `line` is the part inside
  kNoLength,  // both ends are the same point
  kOutside,   // the line does not meet the window (or touches it in one point only)
};

struct ClippedCut {
  CutFit fit = CutFit::kNoLength;
  CutLine line;  // the part inside the window, same direction; meaningful for kInside/kClipped
};

// Clips the line to the window (Liang-Barsky in double; a clipped end is put on the window's
// edge and its other coordinate computed from the line, so lines of any finite length keep
// their precision inside the window). A line that only touches a corner or runs
// along the outside of an edge is kOutside; one along an edge itself counts as inside.
ClippedCut ClipCutLine(const Grid& grid, const CutLine& line);

// What a window says about a typed line that fits as `fit`: "The cut line has no length",
// "The cut line from (x0, y0) um to (x1, y1) um does not cross the window", "The cut line
// was clipped to the window", or "" for a line inside.
std::string CutFitMessage(const CutLine& line, CutFit fit);

}  // namespace vorlen
