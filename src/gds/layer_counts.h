#pragma once
// How many polygons of each layer/datatype pair a cell holds, by itself and with every
// cell it places (an array counting each of its instances), so that a user can find the
// mask numbers of a layout without another program.

#include <cstdint>
#include <vector>

#include "gds/gds_database.h"

namespace vorlen {

struct LayerCount {
  std::uint16_t layer = 0;
  std::uint16_t datatype = 0;
  std::uint64_t own = 0;  // boundaries and paths of the cell itself
  std::uint64_t all = 0;  // with those of the cells it places, flattened
};

// The pairs of one cell, in the order of layer and then datatype. A cell that places
// itself through others counts that placement as empty.
std::vector<LayerCount> CellLayerCounts(const GdsDatabase& database, const GdsCell& cell);

// The counts of every cell of the database, in database order, for the cell report.
std::vector<std::vector<LayerCount>> DatabaseLayerCounts(const GdsDatabase& database);

}  // namespace vorlen
