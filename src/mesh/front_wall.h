#pragma once
// The walls that close a layer at the window's edges in the pictures: the front wall
// (inner row 0, y = 0) that every picture shows, and the back, left and right walls that a
// camera turned away from the front sees.

#include "mesh/layer_heights.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

// Appends two triangles per front segment whose end nodes are not both empty, facing
// (0, -1, 0), with vertices numbered after the mesh's in the order the wall first uses
// them: the reference order, after the surfaces.
void AppendFrontWall(const LayerHeights& layer, const NodeWindow& window, MeshData& mesh);

// The same along the back edge (facing +y), the left edge (x = 0, facing -x) and the right
// edge (facing +x), in that order.
void AppendSideWalls(const LayerHeights& layer, const NodeWindow& window, MeshData& mesh);

}  // namespace vorlen
