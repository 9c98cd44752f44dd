#pragma once
// The wall that closes a layer's front edge (inner row 0, y = 0) in the pictures.

#include "mesh/layer_heights.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

// Appends two triangles per front segment whose end nodes are not both empty, facing
// (0, -1, 0), with vertices numbered after the mesh's in the order the wall first uses
// them: the reference order, after the surfaces.
void AppendFrontWall(const LayerHeights& layer, const NodeWindow& window, MeshData& mesh);

}  // namespace vorlen
