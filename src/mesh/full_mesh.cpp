/*
 * Builds the mesh of both surfaces in stages: a vertex for each window node on either side, then
 * triangles where there is material, then a compaction that drops unused vertices, and last the
 * front wall. The stages depend on their order, since triangles use the provisional numbers that
 * compaction replaces.
 */
#include "mesh/full_mesh.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "mesh/front_wall.h"
#include "mesh/surface_normals.h"

namespace vorlen {

MeshData BuildFullMesh(const LayerHeights& layer, const NodeWindow& win) {
  MeshData mesh;
  // Also keeps the unsigned subtractions in the reserve below from wrapping round.
  if (win.Columns() < 1 || win.Rows() < 1) return mesh;
  const std::size_t w = static_cast<std::size_t>(win.Columns());
  const std::size_t nn = w * static_cast<std::size_t>(win.Rows());
  const float s = win.spacing;
  // Vertices by the reference numbering: bottoms, then tops; the wall rows follow them.
  std::vector<MeshVertex> all(2 * nn);
  // Rows can run in parallel because each writes only its own slots in the two halves of an array
  // that is already full size.
  ParallelFor(0, win.Rows(), [&](std::int64_t r64) {
    const auto r = static_cast<std::int32_t>(r64);
    for (std::int32_t c = 0; c < win.Columns(); ++c) {
      const std::size_t g = win.Node(r, c);
      const std::size_t v = static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c);
      const Vec3 n = TopNormal(layer, win, r, c);
      const float x = static_cast<float>(c) * s, y = static_cast<float>(r) * s;
      all[v] = MakeVertex(x, y, layer.bottom[g], {-n.x, -n.y, -n.z});
      all[nn + v] = MakeVertex(x, y, layer.top[g], n);
    }
  });
  std::vector<std::uint32_t> indices;
  // Twelve indices per cell for both surfaces and six per front segment: 3 rows by 4 columns
  // reserve 72 + 18 = 90.
  indices.reserve(12 * (static_cast<std::size_t>(win.Rows()) - 1) * (w - 1) + 6 * (w - 1));
  auto empty = [&](std::int32_t r, std::int32_t c) { return layer.Empty(win.Node(r, c)); };
  for (std::int32_t r = 0; r + 1 < win.Rows(); ++r) {
    for (std::int32_t c = 0; c + 1 < win.Columns(); ++c) {
      const auto b = [&](std::int32_t rr, std::int32_t cc) {
        return static_cast<std::uint32_t>(static_cast<std::size_t>(rr) * w +
                                          static_cast<std::size_t>(cc));
      };
      const auto t = [&](std::int32_t rr, std::int32_t cc) {
        return static_cast<std::uint32_t>(nn + b(rr, cc));
      };
      if (!empty(r, c) || !empty(r, c + 1) || !empty(r + 1, c)) {
        indices.insert(indices.end(), {b(r, c), b(r, c + 1), b(r + 1, c)});
        indices.insert(indices.end(), {t(r, c), t(r, c + 1), t(r + 1, c)});
      }
      if (!empty(r, c + 1) || !empty(r + 1, c + 1) || !empty(r + 1, c)) {
        indices.insert(indices.end(), {b(r, c + 1), b(r + 1, c + 1), b(r + 1, c)});
        indices.insert(indices.end(), {t(r, c + 1), t(r + 1, c + 1), t(r + 1, c)});
      }
    }
  }
  // Compaction: vertices in order of first reference.
  std::vector<std::uint32_t> renumber(all.size(), UINT32_MAX);
  // Rewrites the indices in place: 5, 6, 9, 6 become 0, 1, 2, 1.
  for (std::uint32_t& index : indices) {
    if (renumber[index] == UINT32_MAX) {
      renumber[index] = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back(all[index]);
    }
    index = renumber[index];
  }
  // Has to precede the wall, which appends to mesh.indices; assigning afterwards would discard its
  // triangles.
  mesh.indices = std::move(indices);
  // Its vertices are referenced only after every surface index, so they are numbered
  // after the surfaces' in the order the wall first uses them, as here.
  AppendFrontWall(layer, win, mesh);
  return mesh;
}

}  // namespace vorlen
