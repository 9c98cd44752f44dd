#pragma once
// The reference picture of a layer drawn with far fewer triangles.

#include <vector>

#include "mesh/layer_heights.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

// - runs of cells along a row whose heights and normals do not change along the row (flat
//   areas, and the slopes of edges that run along x) become one quad: the interpolated
//   position and normal are then the same as over the small cells;
// - a bottom triangle lying exactly on a top triangle of a layer drawn before it (`below`,
//   in drawing order) is left out: it always fails the less-than depth test there.
// Pieces keep the reference's drawing order cell by cell within a row; in a see-through
// layer only tops without a drawn lower face in their cells merge, so its faces blend in
// the reference's order. Rows are built in parallel; the result does not depend on the
// thread count.
MeshData BuildMergedMesh(const LayerHeights& layer, const std::vector<LayerHeights>& below,
                         const NodeWindow& window);

}  // namespace vorlen
