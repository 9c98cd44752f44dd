#pragma once
// Cell extents: the box that holds a cell's polygons, those of every cell it places
// (recursively) and its own origin, cached per cell in its own coordinates.
//
// The walk keeps its own stack, so hierarchies of any depth work without the machine
// stack growing per level.

#include <optional>
#include <string>

#include "gds/gds_database.h"
#include "gds/gds_transform.h"

namespace vorlen {

class MessageLog;

// The extent of cell placed by transform, in the coordinates of the top cell; fills the
// cached extent of every cell first reached on the way. All references must be resolved.
// A cell that places itself gives std::nullopt, and *cycle (when given) names it and
// the chain of cells through which it does ("A -> B -> A"), both printable.
struct GdsCycle {
  std::string cell;
  std::string chain;
};
std::optional<GdsBox> CellExtent(GdsCell& cell, const GdsTransform& transform,
                                 GdsCycle* cycle = nullptr);

// The cell report: an empty line, the heading, then one line per cell in file order.
// Returns 0, or 30 after the line "ERROR: Cell {} places itself through {}".
int ReportCellExtents(GdsDatabase& database, MessageLog& log);

}  // namespace vorlen
