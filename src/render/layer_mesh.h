#pragma once
// GPU geometry of the layer stack: per layer a triangle mesh of its upper surface, its
// lower surface and its front wall (y = 0), and the lattice of height markers. Only the
// location window is meshed; the window's first node is the origin. Everything that
// touches GL needs the context current on the calling thread.

#include <cstdint>
#include <vector>

#include "engine/layer_stack.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

// Window margins in nodes: trunc(margin / spacing) in single precision.
std::int32_t MarginNodes(float margin, float spacing);

// The reference mesh: two triangles per cell on each surface wherever one of their three
// nodes holds material, lit by the area-weighted normals of the top field (the bottom gets
// the negated top normal), vertices compacted in order of first reference.
MeshData BuildFullMesh(const Layer& layer, std::int32_t mx, std::int32_t my);

// The same picture with far fewer triangles:
// - runs of cells along a row whose heights and normals do not change along the row (flat
//   areas, and the slopes of edges that run along x) become one quad: the interpolated
//   position and normal are then the same as over the small cells;
// - a bottom triangle lying exactly on a top triangle of a layer drawn before it (`below`,
//   in drawing order) is left out: it always fails the less-than depth test there.
// Pieces keep the reference's drawing order cell by cell within a row; in a see-through
// layer only tops without a drawn lower face in their cells merge, so its faces blend in
// the reference's order. Rows are built in parallel; the result does not depend on the
// thread count.
MeshData BuildMergedMesh(const Layer& layer, const std::vector<const Layer*>& below,
                         std::int32_t mx, std::int32_t my);

// Uploads into the layer's buffers (created when 0) and sets index_count.
void UploadMesh(Layer& layer, const MeshData& mesh);

// BuildFullMesh and UploadMesh.
void BuildLayerMesh(Layer& layer, std::int32_t mx, std::int32_t my);

// Places every marker on the cover height of its node and uploads them (buffers created
// when 0).
void UpdateHeightMarkers(HeightMarkers& markers);

enum class MeshMode { kFull, kMerged };

struct MeshTimings {
  double build_seconds = 0.0;
  double upload_seconds = 0.0;
  std::int64_t triangles = 0;  // submitted by the live layers after the pass
};

// Remembers which layer sat in each slot at the last pass, so that a merged mesh whose
// left-out faces depended on a changed lower layer is rebuilt too.
struct MeshPassState {
  std::vector<const Layer*> slots;
};

// The after-step pass: deletes retired GL names, rebuilds the dirty layers (in merged mode
// also every layer above a changed or removed one), removes layers that are left without a
// triangle, places the markers, counts the live layers. Returns the highest cover height,
// never below the smallest positive normalised float.
float RebuildMeshes(LayerStack& stack, MeshMode mode = MeshMode::kMerged,
                    MeshPassState* state = nullptr, MeshTimings* timings = nullptr);

// Deletes every GL name of the stack (layers, markers, retired names) and zeroes them.
void ReleaseStackGl(LayerStack& stack);

}  // namespace vorlen
