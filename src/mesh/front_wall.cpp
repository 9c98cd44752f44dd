#include "mesh/front_wall.h"

#include <cstdint>
#include <vector>

#include "mesh/surface_normals.h"

namespace vorlen {

void AppendFrontWall(const LayerHeights& layer, const NodeWindow& window, MeshData& mesh) {
  const float s = window.spacing;
  const std::int32_t w = window.Columns();
  const Vec3 facing{0.0f, -1.0f, 0.0f};
  std::vector<std::uint32_t> bottom_id(static_cast<std::size_t>(w), UINT32_MAX);
  std::vector<std::uint32_t> top_id(static_cast<std::size_t>(w), UINT32_MAX);
  auto id = [&](std::int32_t c, bool top) {
    std::uint32_t& slot = (top ? top_id : bottom_id)[static_cast<std::size_t>(c)];
    if (slot == UINT32_MAX) {
      const std::size_t g = window.Node(0, c);
      slot = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back(MakeVertex(static_cast<float>(c) * s, 0.0f,
                                         top ? layer.top[g] : layer.bottom[g], facing));
    }
    return slot;
  };
  for (std::int32_t j = 0; j + 1 < w; ++j) {
    if (layer.Empty(window.Node(0, j)) && layer.Empty(window.Node(0, j + 1))) continue;
    const std::uint32_t fb0 = id(j, false), ft1 = id(j + 1, true), ft0 = id(j, true);
    mesh.indices.insert(mesh.indices.end(), {fb0, ft1, ft0});
    const std::uint32_t fb1 = id(j + 1, false);
    mesh.indices.insert(mesh.indices.end(), {fb0, fb1, ft1});
  }
}

}  // namespace vorlen
