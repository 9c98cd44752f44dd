#pragma once
// A layer's closed solid (as in closed_solid.h) with far fewer triangles: the window is cut
// into rectangles (halving the longer side) until each holds material everywhere or
// nowhere and both its top and its bottom are flat within an error bound; cells where the
// layer starts or ends stay cell by cell as in the full solid. Top and bottom share one
// cut of the window, rectangles take the corners of their neighbours on their edges, and
// walls stand on the edges where the solid ends, so top, bottom and walls meet on shared
// vertices: the surface is watertight and oriented outwards like the full solid's, and it
// covers the same area of the window.

#include <span>

#include "engine/grid.h"
#include "engine/structure_snapshot.h"
#include "mesh/closed_solid.h"

namespace vorlen {

// `height_tolerance` in micrometres: no node of the window lies farther (vertically) from
// the simplified top or bottom than this; 0 keeps every height. The enclosed volume then
// differs from the full solid's by at most twice the tolerance times the window's area.
// Positions as in BuildClosedSolid (layout micrometres). Empty when no node of the window
// holds the layer. Rows are cut on all threads; the result does not depend on their count.
ClosedSolid BuildSimplifiedSolid(const Grid& grid, std::span<const float> bottom,
                                 std::span<const float> top, float height_tolerance);
ClosedSolid BuildSimplifiedSolid(const Grid& grid, const LayerSnapshot& layer,
                                 float height_tolerance);

// The bound of the pictures (a quarter of a pixel of a picture 1920 pixels wide), so that
// a solid seen whole on a screen looks as the picture of its step does.
float SolidHeightTolerance(const Grid& grid);

}  // namespace vorlen
