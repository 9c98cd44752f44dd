#pragma once
// The GPU side of a structure: per layer slot the uploaded triangle mesh of its surfaces
// and front wall, remembered with the identity of the height arrays it was built from,
// and the lattice of height markers. A mesh is rebuilt exactly when its arrays changed
// (in merged mode also when a layer below it changed or went, since its left-out faces
// follow theirs); any number of views can draw from one cache. Everything that touches GL
// needs the context current on the calling thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/layer_stack.h"
#include "engine/structure_snapshot.h"
#include "render/layer_mesh.h"

namespace vorlen {

struct MarkerVertex {
  float position[3];
  float color[3];
  float value;
};
static_assert(sizeof(MarkerVertex) == 28);

// One layer's buffers. The arrays are held weakly: a mesh never keeps a structure alive,
// and an array still alive is the same object with the same heights (arrays handed out
// are never written again).
struct GpuLayerMesh {
  std::weak_ptr<const GridArray<float>> top;
  std::weak_ptr<const GridArray<float>> bottom;
  std::uint32_t vbo = 0;
  std::uint32_t ebo = 0;
  std::uint32_t vao = 0;
  std::int32_t index_count = 0;
  // Simplified meshes: the digest of the hidden bottom faces the mesh left out.
  std::uint64_t hidden_digest = 0;
};

struct GpuMarkers {
  std::vector<MarkerVertex> points;  // the lattice's count entries
  std::uint32_t vbo = 0;
  std::uint32_t vao = 0;
};

// The highest cover height of a snapshot, which the cameras frame; never below the
// smallest positive normalised float.
float HighestCover(const StructureSnapshot& snapshot);

class GpuMeshCache {
 public:
  GpuMeshCache() = default;
  // The GL names must be gone (Release, with the context current) before the cache goes.
  ~GpuMeshCache() = default;
  GpuMeshCache(const GpuMeshCache&) = delete;
  GpuMeshCache& operator=(const GpuMeshCache&) = delete;

  // Brings the meshes up to date with the snapshot's live layers (slots without a live
  // layer lose theirs) and places the markers of the lattice on the snapshot's cover.
  // height_tolerance bounds simplified meshes (micrometres). Returns the highest cover
  // height, never below the smallest positive normalised float.
  float Update(const StructureSnapshot& snapshot, const HeightMarkers& lattice, MeshMode mode,
               float height_tolerance, MeshTimings* timings = nullptr);

  // The mesh of a slot, nullptr when it has none.
  const GpuLayerMesh* Mesh(std::int32_t slot) const;
  const GpuMarkers& markers() const { return markers_; }

  // Deletes every GL name and forgets every mesh.
  void Release();

  // Also the back, left and right walls, for cameras turned away from the front (the
  // default pictures never show them, and see-through layers would blend them in).
  bool side_walls = false;
  // Micrometres, for simplified meshes: how far a surface may stray from the heights (a
  // fraction of a pixel of the picture). 0: as for a picture of the default width.
  float height_tolerance = 0.0f;

 private:
  void Drop(GpuLayerMesh& mesh);

  std::vector<GpuLayerMesh> slots_;
  GpuMarkers markers_;
};

// The after-step pass of a stack: its snapshot (pointer copies) into the cache.
float RebuildMeshes(const LayerStack& stack, GpuMeshCache& cache, MeshMode mode = MeshMode::kMerged,
                    MeshTimings* timings = nullptr);

}  // namespace vorlen
