#pragma once
// What the render side feeds the mesh builders: a layer's height arrays and the drawn
// window of the grid, the ways of meshing the pictures and their height bound.

#include <cstdint>

#include "engine/layer_stack.h"
#include "mesh/layer_heights.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

// Window margins in nodes: trunc(margin / spacing) in single precision.
std::int32_t MarginNodes(float margin, float spacing);

// The heights of an engine layer and the stack's drawn window, as the mesh builders take
// them.
LayerHeights HeightsOf(const Layer& layer);
NodeWindow NodeWindowOf(const LayerStack& stack);

// kFull: the reference, two triangles per cell; kMerged: the same picture (today's, byte for
// byte) with runs of cells merged; kSimplified: error-bounded surfaces, a picture within a
// fraction of a pixel of the reference.
enum class MeshMode { kFull, kMerged, kSimplified };

// The pictures' mesh: simplified, unless the environment sets VORLEN_FULL_MESH=1 (merged:
// the pictures of the full meshes' order and shape, byte for byte).
MeshMode DefaultMeshMode();

struct MeshTimings {
  double build_seconds = 0.0;
  double upload_seconds = 0.0;
  std::int64_t triangles = 0;  // submitted by the live layers after the pass
  std::int32_t rebuilt = 0;    // meshes built in the pass
};

// The height bound of simplified meshes for pictures `picture_width` pixels wide of a
// window `window_dx` micrometres wide, at a zoom (1: the whole window across the picture).
float PictureHeightTolerance(float window_dx, std::int32_t picture_width, double zoom);

}  // namespace vorlen
