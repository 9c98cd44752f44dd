#include "render/layer_mesh.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/debug_trace.h"
#include "base/steady_clock.h"
#include "mesh/front_wall.h"
#include "mesh/full_mesh.h"
#include "mesh/merged_mesh.h"
#include "mesh/simplified_surface.h"
#include "render/capture.h"

namespace vorlen {

MeshMode DefaultMeshMode() {
  const char* full = std::getenv("VORLEN_FULL_MESH");
  return full != nullptr && std::strcmp(full, "1") == 0 ? MeshMode::kMerged : MeshMode::kSimplified;
}

float PictureHeightTolerance(float window_dx, std::int32_t picture_width, double zoom) {
  // A quarter of a pixel where the picture is drawn largest: the front edge across the
  // whole width (the legend only narrows the view, so pixels there are larger), magnified
  // by the zoom.
  constexpr float kPixelFraction = 0.25f;
  const double pixels = static_cast<double>(picture_width) * std::max(zoom, 1.0);
  return HeightToleranceForPicture(window_dx, static_cast<std::int32_t>(pixels), kPixelFraction);
}

namespace {
constexpr float kNormalTolerance = 0.01f;

SurfaceTolerance SimplifiedTolerance(const LayerStack& stack, const MeshPassState* state) {
  const float height = state != nullptr && state->height_tolerance > 0.0f
                           ? state->height_tolerance
                           : PictureHeightTolerance(stack.process.window_dx, kPictureWidth, 1.0);
  return {height, kNormalTolerance};
}
}  // namespace

std::int32_t MarginNodes(float margin, float spacing) {
  return static_cast<std::int32_t>(margin / spacing);
}

LayerHeights HeightsOf(const Layer& layer) { return {layer.bottom, layer.top, layer.alpha}; }

NodeWindow NodeWindowOf(const LayerStack& stack) {
  return NodeWindowOf(stack.grid);
}

void UploadMesh(Layer& layer, const MeshData& mesh) {
  glBindVertexArray(0);  // the element buffer must not be recorded in a vertex array
  if (layer.vbo == 0) glGenBuffers(1, &layer.vbo);
  if (layer.ebo == 0) glGenBuffers(1, &layer.ebo);
  if (layer.vao == 0) {
    glGenVertexArrays(1, &layer.vao);
    glBindVertexArray(layer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, layer.vbo);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<const void*>(offsetof(MeshVertex, normal)));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
  }
  layer.index_count = static_cast<std::int32_t>(mesh.indices.size());
  glBindBuffer(GL_ARRAY_BUFFER, layer.vbo);
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(MeshVertex)),
               mesh.vertices.empty() ? nullptr : mesh.vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, layer.ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(std::uint32_t)),
               mesh.indices.empty() ? nullptr : mesh.indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void UpdateHeightMarkers(const Grid& grid, const std::vector<CoverCell>& cover,
                         HeightMarkers& markers) {
  markers.points.resize(static_cast<std::size_t>(std::max(markers.count, 0)));
  const std::size_t cover_size = cover.size();
  for (std::int32_t i = 0; i < markers.rows; ++i) {
    for (std::int32_t j = 0; j < 10; ++j) {
      const std::size_t k = static_cast<std::size_t>(i) * 10 + static_cast<std::size_t>(j);
      if (k >= markers.points.size()) break;
      const auto column = static_cast<std::int32_t>(grid.margin_x / grid.spacing +
                                                    markers.step * static_cast<float>(j));
      const auto row = static_cast<std::int32_t>(grid.margin_y / grid.spacing +
                                                 markers.step * static_cast<float>(i));
      const std::size_t node = grid.Index(column, row);
      // The lattice lies inside the grid by construction; a cover map that does not match
      // the counts leaves the marker at height 0 rather than reading outside it.
      const float height = node < cover_size ? cover[node].height : 0.0f;
      markers.points[k] = {{static_cast<float>(j) * grid.spacing * markers.step,
                            static_cast<float>(i) * grid.spacing * markers.step, height},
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

namespace {
void DeleteRetired(LayerStack& stack) {
  RetiredGlNames& retired = stack.retired_gl;
  std::erase(retired.buffers, 0u);
  std::erase(retired.vertex_arrays, 0u);
  if (!retired.vertex_arrays.empty()) {
    glDeleteVertexArrays(static_cast<GLsizei>(retired.vertex_arrays.size()),
                         retired.vertex_arrays.data());
  }
  if (!retired.buffers.empty()) {
    glDeleteBuffers(static_cast<GLsizei>(retired.buffers.size()), retired.buffers.data());
  }
  retired.buffers.clear();
  retired.vertex_arrays.clear();
}
}  // namespace

float RebuildMeshes(LayerStack& stack, MeshMode mode, MeshPassState* state,
                    MeshTimings* timings) {
  DeleteRetired(stack);
  float highest = std::numeric_limits<float>::min();
  for (const CoverCell& cell : stack.cover) highest = std::max(highest, cell.height);
  const NodeWindow window = NodeWindowOf(stack);

  MeshTimings local;
  std::vector<LayerHeights> below;  // live layers in drawing order
  bool lower_changed = false;
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    Layer* layer = stack.layers[slot].get();
    if (state != nullptr) {
      const Layer* before = slot < state->slots.size() ? state->slots[slot] : nullptr;
      if (before != layer && before != nullptr) lower_changed = true;  // removed or replaced
    }
    if (layer == nullptr) continue;
    // Merged and simplified meshes leave out faces hidden by lower layers: they follow
    // their changes. A simplified mesh is rebuilt only when its hidden faces changed, too.
    bool rebuild = layer->dirty || (mode != MeshMode::kFull && lower_changed);
    HiddenBottomMap hidden;
    if (rebuild && mode == MeshMode::kSimplified) {
      auto start = std::chrono::steady_clock::now();
      hidden = HiddenBottoms(HeightsOf(*layer), below, window);
      local.build_seconds += ElapsedSeconds(start);
      if (state != nullptr) {
        if (state->hidden_digests.size() < stack.layers.size()) {
          state->hidden_digests.resize(stack.layers.size(), 0);
        }
        std::uint64_t& known = state->hidden_digests[slot];
        rebuild = layer->dirty || known != hidden.digest;
        known = hidden.digest;
      }
    }
    if (rebuild) {
      auto start = std::chrono::steady_clock::now();
      MeshData mesh;
      switch (mode) {
        case MeshMode::kFull:
          mesh = BuildFullMesh(HeightsOf(*layer), window);
          break;
        case MeshMode::kMerged:
          mesh = BuildMergedMesh(HeightsOf(*layer), below, window);
          break;
        case MeshMode::kSimplified:
          mesh = BuildSimplifiedMesh(HeightsOf(*layer), window, SimplifiedTolerance(stack, state),
                                     hidden.flags);
          break;
      }
      if (state != nullptr && state->side_walls) AppendSideWalls(HeightsOf(*layer), window, mesh);
      local.build_seconds += ElapsedSeconds(start);
      ++local.rebuilt;
      start = std::chrono::steady_clock::now();
      UploadMesh(*layer, mesh);
      local.upload_seconds += ElapsedSeconds(start);
      // What a simplified mesh of a layer above reads of this one changes with its arrays.
      if (mode != MeshMode::kSimplified || layer->dirty) lower_changed = true;
      layer->dirty = false;
      DebugTrace("Mesh of slot {}: {} triangles, {} vertices", slot, mesh.indices.size() / 3,
                 mesh.vertices.size());
      if (layer->index_count == 0) {
        stack.RemoveLayer(slot);
        continue;
      }
    }
    below.push_back(HeightsOf(*layer));
    local.triangles += layer->index_count / 3;
  }
  DeleteRetired(stack);
  UpdateHeightMarkers(stack.grid, stack.cover, stack.height_markers);
  if (state != nullptr) {
    state->slots.assign(stack.layers.size(), nullptr);
    for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
      state->slots[slot] = stack.layers[slot].get();
    }
  }
  if (timings != nullptr) *timings = local;
  return highest;
}

void ReleaseStackGl(LayerStack& stack) {
  for (auto& layer : stack.layers) {
    if (layer == nullptr) continue;
    if (layer->ebo != 0) stack.retired_gl.buffers.push_back(layer->ebo);
    if (layer->vbo != 0) stack.retired_gl.buffers.push_back(layer->vbo);
    if (layer->vao != 0) stack.retired_gl.vertex_arrays.push_back(layer->vao);
    layer->ebo = layer->vbo = layer->vao = 0;
    layer->index_count = 0;
    layer->dirty = true;
  }
  HeightMarkers& markers = stack.height_markers;
  if (markers.vao != 0) stack.retired_gl.vertex_arrays.push_back(markers.vao);
  if (markers.vbo != 0) stack.retired_gl.buffers.push_back(markers.vbo);
  markers.vao = markers.vbo = 0;
  DeleteRetired(stack);
}

}  // namespace vorlen
