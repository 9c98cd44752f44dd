/*
 * Keeps a snapshot's layer surfaces and height markers in GL buffers and reuses the layer meshes
 * between passes. Update walks the slots from the lowest up, compares each live layer's height
 * arrays with those its mesh was built from, and sends the layers that need it through a mesh
 * builder and Upload. A flag and the list of layers below carry what the upper layers must know
 * about the lower ones. Markers are placed and uploaded afresh on every pass.
 */
#include "render/gpu_mesh_cache.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <vector>

#include "base/debug_trace.h"
#include "base/parallel.h"
#include "base/steady_clock.h"
#include "engine/packed_cover.h"
#include "mesh/front_wall.h"
#include "mesh/full_mesh.h"
#include "mesh/merged_mesh.h"
#include "mesh/simplified_surface.h"
#include "render/capture.h"

namespace vorlen {

namespace {

constexpr float kNormalTolerance = 0.01f;

// Creates the GL names on first use and later refills the same buffers. The vertex array refers to
// vbo by name, so glBufferData can replace the storage without the attributes being set up again.
// An empty mesh still gets a vertex array, with index_count 0, and so counts as built.
void Upload(GpuLayerMesh& target, const MeshData& mesh) {
  glBindVertexArray(0);  // the element buffer must not be recorded in a vertex array
  if (target.vbo == 0) glGenBuffers(1, &target.vbo);
  if (target.ebo == 0) glGenBuffers(1, &target.ebo);
  if (target.vao == 0) {
    glGenVertexArrays(1, &target.vao);
    glBindVertexArray(target.vao);
    glBindBuffer(GL_ARRAY_BUFFER, target.vbo);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<const void*>(offsetof(MeshVertex, normal)));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
  }
  target.index_count = static_cast<std::int32_t>(mesh.indices.size());
  glBindBuffer(GL_ARRAY_BUFFER, target.vbo);
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(MeshVertex)),
               mesh.vertices.empty() ? nullptr : mesh.vertices.data(), GL_STATIC_DRAW);
  // The vertex array does not hold this binding, so a draw has to bind ebo itself.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, target.ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(std::uint32_t)),
               mesh.indices.empty() ? nullptr : mesh.indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Compares the identity of the arrays, not their heights, so the cost does not grow with the grid.
// An expired weak pointer locks to null and cannot match a live array, even one allocated at the
// same address.
bool BuiltFrom(const GpuLayerMesh& mesh, const LayerSnapshot& layer) {
  return mesh.vao != 0 && mesh.top.lock() == layer.top && mesh.bottom.lock() == layer.bottom;
}

// Lays out ten markers to a row, so marker k stands in row k / 10 and column k % 10; the last row
// may be cut short by the count.
void PlaceMarkers(const Grid& grid, const GridArray<CoverCell>* cover,
                  const HeightMarkers& lattice, GpuMarkers& markers) {
  markers.points.resize(static_cast<std::size_t>(std::max(lattice.count, 0)));
  const std::size_t cover_size = cover != nullptr ? cover->size() : 0;
  for (std::int32_t i = 0; i < lattice.rows; ++i) {
    for (std::int32_t j = 0; j < 10; ++j) {
      const std::size_t k = static_cast<std::size_t>(i) * 10 + static_cast<std::size_t>(j);
      if (k >= markers.points.size()) break;
      // The node counts from the grid's edge, margin included, while the position below counts
      // from the window's corner. With margin_x 2, spacing 0.5, step 3 and j 2, the column is 4 +
      // 6 = 10 and x is 2 * 0.5 * 3 = 3.
      const auto column = static_cast<std::int32_t>(grid.margin_x / grid.spacing +
                                                    lattice.step * static_cast<float>(j));
      const auto row = static_cast<std::int32_t>(grid.margin_y / grid.spacing +
                                                 lattice.step * static_cast<float>(i));
      const std::size_t node = grid.Index(column, row);
      // The lattice lies inside the grid by construction; a cover map that does not match
      // the counts leaves the marker at height 0 rather than reading outside it.
      const float height = node < cover_size ? (*cover)[node].height : 0.0f;
      markers.points[k] = {{static_cast<float>(j) * grid.spacing * lattice.step,
                            static_cast<float>(i) * grid.spacing * lattice.step, height},
                           {0.0f, 0.0f, 0.0f},
                           0.95f};
    }
  }
  glBindVertexArray(0);
  if (markers.vbo == 0) glGenBuffers(1, &markers.vbo);
  if (markers.vao == 0) {
    glGenVertexArrays(1, &markers.vao);
    glBindVertexArray(markers.vao);
    glBindBuffer(GL_ARRAY_BUFFER, markers.vbo);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MarkerVertex), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MarkerVertex),
                          reinterpret_cast<const void*>(offsetof(MarkerVertex, color)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, sizeof(MarkerVertex),
                          reinterpret_cast<const void*>(offsetof(MarkerVertex, value)));
    glEnableVertexAttribArray(2);
    glBindVertexArray(0);
  }
  glBindBuffer(GL_ARRAY_BUFFER, markers.vbo);
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(markers.points.size() * sizeof(MarkerVertex)),
               markers.points.empty() ? nullptr : markers.points.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace

// Resetting the struct clears the names and the weak pointers, so a second Drop deletes nothing
// and BuiltFrom is false until the next Upload.
void GpuMeshCache::Drop(GpuLayerMesh& mesh) {
  if (mesh.vao != 0) glDeleteVertexArrays(1, &mesh.vao);
  const GLuint buffers[2] = {mesh.vbo, mesh.ebo};
  for (GLuint name : buffers) {
    if (name != 0) glDeleteBuffers(1, &name);
  }
  mesh = GpuLayerMesh{};
}

float HighestCover(const StructureSnapshot& snapshot) {
  // For float, min() is about 1.18e-38, not the most negative value: with no cover, an empty one
  // or heights all at or below zero, the result is still positive.
  float highest = std::numeric_limits<float>::min();
  if (const auto cover = CoverOf(snapshot)) {
    // A pass over the whole map before every picture: on the threads, each block's
    // largest then the largest of those (the same value in any order, NaN left out as
    // std::max leaves it out when it comes second).
    constexpr std::int64_t kBlocks = 64;
    const auto total = static_cast<std::int64_t>(cover->size());
    // Each block writes only its own entry, so no lock is needed. A block without cells keeps the
    // starting value.
    std::vector<float> largest(kBlocks, highest);
    ParallelFor(0, kBlocks, [&](std::int64_t b) {
      float m = largest[static_cast<std::size_t>(b)];
      for (std::int64_t i = BlockStart(total, kBlocks, b); i < BlockStart(total, kBlocks, b + 1); ++i) {
        m = std::max(m, (*cover)[static_cast<std::size_t>(i)].height);
      }
      largest[static_cast<std::size_t>(b)] = m;
    });
    for (const float m : largest) highest = std::max(highest, m);
  }
  return highest;
}

float GpuMeshCache::Update(const StructureSnapshot& snapshot, const HeightMarkers& lattice,
                           MeshMode mode, float height_tolerance, MeshTimings* timings) {
  const float highest = HighestCover(snapshot);
  const NodeWindow window = NodeWindowOf(snapshot.grid);
  // Takes whichever reaches further, the snapshot's count or its last layer: a slot_count of 3
  // with the last layer in slot 4 gives 5. Using back() relies on the layers being sorted by slot.
  const auto slot_count = std::max<std::size_t>(
      static_cast<std::size_t>(std::max(snapshot.slot_count, 0)),
      snapshot.layers.empty() ? 0 : static_cast<std::size_t>(snapshot.layers.back().slot) + 1);
  // Slots beyond the snapshot's lose their meshes too (a restored, shorter structure).
  for (std::size_t slot = slot_count; slot < slots_.size(); ++slot) Drop(slots_[slot]);
  // The vector does not shrink here: dropped entries stay as empty slots, for which Mesh returns
  // nullptr.
  slots_.resize(std::max(slots_.size(), slot_count));

  MeshTimings local;
  std::vector<LayerHeights> below;  // live layers in drawing order
  bool lower_changed = false;
  // Waits at the first layer not yet reached, so layers must come in ascending slot order without
  // duplicates. With layers in slots 0 and 2, slot 1 sees next->slot at 2 and is treated as empty.
  auto next = snapshot.layers.begin();
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    GpuLayerMesh& mesh = slots_[slot];
    const LayerSnapshot* layer = nullptr;
    if (next != snapshot.layers.end() && static_cast<std::size_t>(next->slot) == slot) {
      layer = &*next++;
    }
    if (layer == nullptr) {
      // Has to be tested before Drop clears vao. A slot that was already empty is no change for
      // the layers above.
      if (mesh.vao != 0) lower_changed = true;  // removed
      Drop(mesh);
      continue;
    }
    const bool changed = !BuiltFrom(mesh, *layer);
    const LayerHeights heights = HeightsOf(*layer);
    // Merged and simplified meshes leave out faces hidden by lower layers: they follow
    // their changes. A simplified mesh is rebuilt only when its hidden faces changed, too.
    bool rebuild = changed || (mode != MeshMode::kFull && lower_changed);
    HiddenBottomMap hidden;
    if (rebuild && mode == MeshMode::kSimplified) {
      const auto start = std::chrono::steady_clock::now();
      hidden = HiddenBottoms(heights, below, window);
      local.build_seconds += ElapsedSeconds(start);
      // When a change below leaves the digest equal to the stored one, an unchanged layer is
      // spared its rebuild.
      rebuild = changed || mesh.hidden_digest != hidden.digest;
    }
    if (rebuild) {
      auto start = std::chrono::steady_clock::now();
      MeshData built;
      switch (mode) {
        case MeshMode::kFull:
          built = BuildFullMesh(heights, window);
          break;
        case MeshMode::kMerged:
          built = BuildMergedMesh(heights, below, window);
          break;
        case MeshMode::kSimplified:
          built = BuildSimplifiedMesh(heights, window, {height_tolerance, kNormalTolerance},
                                      hidden.flags);
          break;
      }
      if (side_walls) AppendSideWalls(heights, window, built);
      local.build_seconds += ElapsedSeconds(start);
      ++local.rebuilt;
      start = std::chrono::steady_clock::now();
      Upload(mesh, built);
      // Held weakly, this pair is what BuiltFrom compares on the next pass.
      mesh.top = layer->top;
      mesh.bottom = layer->bottom;
      mesh.hidden_digest = hidden.digest;
      local.upload_seconds += ElapsedSeconds(start);
      // What a simplified mesh of a layer above reads of this one changes with its arrays.
      if (mode != MeshMode::kSimplified || changed) lower_changed = true;
      DebugTrace("Mesh of slot {}: {} triangles, {} vertices", slot, built.indices.size() / 3,
                 built.vertices.size());
    } else if (mode == MeshMode::kSimplified) {
      mesh.hidden_digest = hidden.digest;
    }
    // Added after the layer's own build, so a layer is never among those that hide its faces.
    below.push_back(HeightsOf(*layer));
    local.triangles += mesh.index_count / 3;
  }
  // The temporary from CoverOf lives until the call returns, so the raw pointer stays valid
  // throughout. Without a cover the markers get height 0.
  PlaceMarkers(snapshot.grid, CoverOf(snapshot).get(), lattice, markers_);
  if (timings != nullptr) *timings = local;
  return highest;
}

// The pointer leads into slots_, so a later Update that grows the vector, or a Release, leaves it
// dangling. Fetch it again after either.
const GpuLayerMesh* GpuMeshCache::Mesh(std::int32_t slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return nullptr;
  const GpuLayerMesh& mesh = slots_[static_cast<std::size_t>(slot)];
  return mesh.vao != 0 ? &mesh : nullptr;
}

// Leaves the cache empty but usable: the next Update builds every live layer again.
void GpuMeshCache::Release() {
  for (GpuLayerMesh& mesh : slots_) Drop(mesh);
  slots_.clear();
  if (markers_.vao != 0) glDeleteVertexArrays(1, &markers_.vao);
  if (markers_.vbo != 0) glDeleteBuffers(1, &markers_.vbo);
  markers_ = GpuMarkers{};
}

// The snapshot is a temporary and the cache holds only weak pointers, so reuse on the next pass
// depends on something else, such as the stack, still holding the same arrays.
float RebuildMeshes(const LayerStack& stack, GpuMeshCache& cache, MeshMode mode,
                    MeshTimings* timings) {
  const float tolerance =
      cache.height_tolerance > 0.0f
          ? cache.height_tolerance
          : PictureHeightTolerance(stack.process.window_dx, kPictureWidth, 1.0);
  return cache.Update(TakeSnapshot(stack, 0, ""), stack.height_markers, mode, tolerance, timings);
}

}  // namespace vorlen
