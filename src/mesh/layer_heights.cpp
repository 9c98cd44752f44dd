/*
 * Adapts snapshots and grids to the structs the mesh builders read; heights are viewed, not
 * copied, and a missing field leaves an empty span.
 */
#include "mesh/layer_heights.h"

namespace vorlen {

LayerHeights HeightsOf(const LayerSnapshot& layer) {
  LayerHeights heights;
  if (layer.bottom != nullptr) heights.bottom = *layer.bottom;
  if (layer.top != nullptr) heights.top = *layer.top;
  heights.alpha = layer.alpha;
  return heights;
}

NodeWindow NodeWindowOf(const Grid& grid) {
  return {grid.grid_n, grid.grid_m, grid.spacing, grid.MarginNodesX(), grid.MarginNodesY()};
}

}  // namespace vorlen
