#pragma once
// PATH elements as closed polygons: the reader stores a path as the boundary it covers.

#include <vector>

#include "gds/gds_geometry.h"

namespace vorlen {

// Converts a path of the given width to a closed polygon of 2n + 1 points (n distinct
// points after consecutive repeats are dropped). path_type is 0 (flush ends) or 2 (ends
// extended by half the width). False when fewer than 2 distinct points remain or the
// path turns back on itself.
bool PathToPolygon(const std::vector<GdsPoint>& points, double width, int path_type,
                   std::vector<GdsPoint>& polygon);

}  // namespace vorlen
