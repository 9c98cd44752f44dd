#pragma once
// The reference surface mesh of one layer: what every picture of a layer looks like.

#include "mesh/layer_heights.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

// Two triangles per cell on each surface wherever one of their three nodes holds material,
// lit by the area-weighted normals of the top field (the bottom gets the negated top
// normal), vertices compacted in order of first reference, then the front wall.
MeshData BuildFullMesh(const LayerHeights& layer, const NodeWindow& window);

}  // namespace vorlen
