/*
 * Builds the upright walls along the window's edges with one routine, AppendWall, which steps
 * along a line of nodes and adds two triangles per segment with material at either end. The
 * callers differ in the callback that maps a step to a position and grid index, and in the normal
 * they pass. Everything is appended to the mesh, so the order of calls decides the numbering.
 */
#include "mesh/front_wall.h"

#include <cstdint>
#include <vector>

#include "mesh/surface_normals.h"

namespace vorlen {

namespace {

// The position is measured from the window's first node, while the index addresses the whole grid.
struct WallNode {
  float x, y;
  std::size_t node;  // grid index
};

// One wall along `count` nodes of the window's edge, place(k) giving the k-th.
template <class Place>
void AppendWall(const LayerHeights& layer, std::int32_t count, Place place, Vec3 facing,
                MeshData& mesh) {
  std::vector<std::uint32_t> bottom_id(static_cast<std::size_t>(count), UINT32_MAX);
  std::vector<std::uint32_t> top_id(static_cast<std::size_t>(count), UINT32_MAX);
  auto id = [&](std::int32_t k, bool top) {
    std::uint32_t& slot = (top ? top_id : bottom_id)[static_cast<std::size_t>(k)];
    if (slot == UINT32_MAX) {
      const WallNode at = place(k);
      slot = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back(
          MakeVertex(at.x, at.y, top ? layer.top[at.node] : layer.bottom[at.node], facing));
    }
    return slot;
  };
  for (std::int32_t j = 0; j + 1 < count; ++j) {
    if (layer.Empty(place(j).node) && layer.Empty(place(j + 1).node)) continue;
    // The order of these calls fixes the vertex numbers. In an empty mesh the first segment gets
    // 0, 1, 2 and then 3 for fb1; the next one reuses 3 and 1 and adds 4 and 5.
    const std::uint32_t fb0 = id(j, false), ft1 = id(j + 1, true), ft0 = id(j, true);
    mesh.indices.insert(mesh.indices.end(), {fb0, ft1, ft0});
    const std::uint32_t fb1 = id(j + 1, false);
    mesh.indices.insert(mesh.indices.end(), {fb0, fb1, ft1});
  }
}

}  // namespace

void AppendFrontWall(const LayerHeights& layer, const NodeWindow& window, MeshData& mesh) {
  const float s = window.spacing;
  AppendWall(
      layer, window.Columns(),
      [&](std::int32_t c) { return WallNode{static_cast<float>(c) * s, 0.0f, window.Node(0, c)}; },
      Vec3{0.0f, -1.0f, 0.0f}, mesh);
}

void AppendSideWalls(const LayerHeights& layer, const NodeWindow& window, MeshData& mesh) {
  const float s = window.spacing;
  const std::int32_t w = window.Columns(), h = window.Rows();
  // A negative count would become a huge vector size in AppendWall.
  if (w < 1 || h < 1) return;
  const float back = static_cast<float>(h - 1) * s, right = static_cast<float>(w - 1) * s;
  AppendWall(
      layer, w,
      [&](std::int32_t c) { return WallNode{static_cast<float>(c) * s, back, window.Node(h - 1, c)}; },
      Vec3{0.0f, 1.0f, 0.0f}, mesh);
  AppendWall(
      layer, h,
      [&](std::int32_t r) { return WallNode{0.0f, static_cast<float>(r) * s, window.Node(r, 0)}; },
      Vec3{-1.0f, 0.0f, 0.0f}, mesh);
  AppendWall(
      layer, h,
      [&](std::int32_t r) { return WallNode{right, static_cast<float>(r) * s, window.Node(r, w - 1)}; },
      Vec3{1.0f, 0.0f, 0.0f}, mesh);
}

}  // namespace vorlen
