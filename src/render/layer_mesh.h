#pragma once
// GPU geometry of the layer stack: per layer the triangle mesh that mesh/ builds of its
// surfaces and front wall, uploaded, and the lattice of height markers. Everything that
// touches GL needs the context current on the calling thread.

#include <cstdint>
#include <vector>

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

// Uploads into the layer's buffers (created when 0) and sets index_count.
void UploadMesh(Layer& layer, const MeshData& mesh);

// Places every marker on the cover height of its node and uploads them (buffers created
// when 0).
void UpdateHeightMarkers(const Grid& grid, const std::vector<CoverCell>& cover,
                         HeightMarkers& markers);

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

// Remembers which layer sat in each slot at the last pass, so that a merged mesh whose
// left-out faces depended on a changed lower layer is rebuilt too.
struct MeshPassState {
  std::vector<const Layer*> slots;
  // Also the back, left and right walls, for cameras turned away from the front (the
  // default pictures never show them, and see-through layers would blend them in).
  bool side_walls = false;
  // Micrometres, for simplified meshes: how far a surface may stray from the heights (a
  // fraction of a pixel of the picture). 0: as for a picture of the default width.
  float height_tolerance = 0.0f;
  // Per slot, the digest of the hidden bottom faces the layer's simplified mesh left out.
  std::vector<std::uint64_t> hidden_digests;
};

// The after-step pass: deletes retired GL names, rebuilds the dirty layers (in merged and
// simplified mode also every layer above a changed or removed one: their hidden bottoms
// follow it), removes layers that are left without a
// triangle, places the markers, counts the live layers. Returns the highest cover height,
// never below the smallest positive normalised float.
float RebuildMeshes(LayerStack& stack, MeshMode mode = MeshMode::kMerged,
                    MeshPassState* state = nullptr, MeshTimings* timings = nullptr);

// Deletes every GL name of the stack (layers, markers, retired names) and zeroes them.
void ReleaseStackGl(LayerStack& stack);

}  // namespace vorlen
