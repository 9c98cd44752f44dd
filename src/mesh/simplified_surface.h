#pragma once
// A layer's surfaces with as few triangles as the picture needs: the window is cut into
// rectangles (halving the longer side) until each is flat within an error bound, holds
// material everywhere or nowhere, and is lit alike; what is left of the outline (cells
// where the layer starts or ends) stays cell by cell as in the full mesh, so walls stand
// where they stand there. Rectangles take the corners of their neighbours on their edges,
// so the surface has no cracks.

#include <cstdint>
#include <span>
#include <vector>

#include "mesh/layer_heights.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

struct SurfaceTolerance {
  // Micrometres: no grid node of the window lies farther (vertically) from the simplified
  // surface than this. 0 keeps every height as it is.
  float height = 0.0f;
  // Largest sine of the angle between a node's normal and the one the simplified surface
  // interpolates there.
  float normal = 0.01f;
};

// The height bound for a picture: `pixel_fraction` of the size of one pixel where the window
// is drawn largest, for a window `window_dx` micrometres wide drawn about `view_width`
// pixels wide.
float HeightToleranceForPicture(float window_dx, std::int32_t view_width, float pixel_fraction);

// Top and bottom surfaces and the front wall of one layer, vertices as in the full mesh
// (positions, lighting normals of the top field, the bottom's negated). A cell triangle of
// the full mesh is drawn wherever one of its nodes holds material; here the same area is
// covered. `bottom_hidden`, when not empty, holds per grid node 1 where the bottom lies
// exactly on the top of a layer drawn before it: bottom faces whose nodes are all hidden
// are left out, as the full mesh's fail the depth test there. Triangles are ordered by
// their nearest row, then column, bottom before top, then the front wall. The result does
// not depend on the thread count.
MeshData BuildSimplifiedMesh(const LayerHeights& layer, const NodeWindow& window,
                             const SurfaceTolerance& tolerance,
                             std::span<const std::uint8_t> bottom_hidden = {});

// Per grid node 1 where the layer's bottom lies exactly on the top of one of the layers
// drawn before it (`below`) that holds material there: the picture shows that top there.
// Only the window's nodes within a cell of the layer's material are looked at (the rest
// stay 0: no mesh reads them). The digest tells a pass whether the flags changed since a
// mesh was built from them.
struct HiddenBottomMap {
  std::vector<std::uint8_t> flags;
  std::uint64_t digest = 0;
};
HiddenBottomMap HiddenBottoms(const LayerHeights& layer, const std::vector<LayerHeights>& below,
                              const NodeWindow& window);

}  // namespace vorlen
