#pragma once
// The lighting normals of a layer's surfaces and the vertices that carry them.

#include <cstdint>

#include "base/vec3.h"
#include "mesh/layer_heights.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

// Area-weighted normal of the top field at inner node (r, c), not normalised: the sum of
// the cross products with the neighbours on every side that exists. The tests on c > 0
// and r > 0 are on the inner indices, those against the far edge on the whole grid, so
// neighbours in the margin are used. The bottom surface is lit by the negated top normal.
Vec3 TopNormal(const LayerHeights& layer, const NodeWindow& window, std::int32_t r,
               std::int32_t c);

inline MeshVertex MakeVertex(float x, float y, float z, Vec3 normal) {
  return {{x, y, z}, {normal.x, normal.y, normal.z}};
}

}  // namespace vorlen
