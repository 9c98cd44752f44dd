#pragma once
// A layer of one step as a closed solid over the window the pictures show: its top, its
// bottom and the walls wherever it ends, for the files other programs read (glTF, STL).
//
// The window is columns [mx, grid_n - mx) by rows [my, grid_m - my) (Grid::MarginNodesX/Y).
// Each cell of the window is split into the two triangles the pictures draw; a triangle
// belongs to the solid when one of its three nodes is not empty (top - bottom != 0, as the
// pictures decide). Where a node is empty its top and bottom are one vertex, so the top and
// bottom faces meet there; where a triangle of the solid borders one that is not (or the
// window's edge) a wall closes the gap. Where all three nodes are empty there is no face
// at all: a resist with openings has holes, a released film its gap.
//
// The surface is watertight (every edge is used equally often in both directions; where
// two parts of a layer touch along an edge it carries four faces) and oriented outwards
// (counter-clockwise seen from outside), so the volume it encloses is the thickness
// integrated over the window with the triangles' linear interpolation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/grid.h"
#include "engine/grid_array.h"
#include "engine/structure_snapshot.h"
#include "mesh/triangle_mesh.h"

namespace vorlen {

struct ClosedSolid {
  // x, y, z of every vertex: layout micrometres (x = grid_x0 + n * spacing, y likewise),
  // z the height as in the structure.
  // (Their allocator leaves new entries unset: the builder sizes them and fills them on
  // all threads.)
  GridArray<float> positions;
  // Three per triangle. The first `surface_index_count` are the top and bottom faces, the
  // rest the walls.
  GridArray<std::uint32_t> indices;
  std::size_t surface_index_count = 0;

  std::size_t VertexCount() const { return positions.size() / 3; }
  std::size_t TriangleCount() const { return indices.size() / 3; }
  bool Empty() const { return indices.empty(); }
};

// The solid of one layer from its height fields over the whole grid (grid.NodeCount()
// values each). Empty when no node of the window holds the layer.
ClosedSolid BuildClosedSolid(const Grid& grid, std::span<const float> bottom,
                             std::span<const float> top);
ClosedSolid BuildClosedSolid(const Grid& grid, const LayerSnapshot& layer);

// The solids of several layers at once, all their rows spread over the threads together
// (the same solids as one by one).
struct SolidHeights {
  std::span<const float> bottom;
  std::span<const float> top;
};
std::vector<ClosedSolid> BuildClosedSolids(const Grid& grid, std::span<const SolidHeights> layers);

// The cross product (b - a) x (c - a) of three xyz corners, in double: its direction is
// the face's outward normal, its length twice the face's area.
std::array<double, 3> FaceNormal(const float* a, const float* b, const float* c);

// The enclosed volume by the divergence theorem, in cubic micrometres (double sums).
double EnclosedVolume(const ClosedSolid& solid);

// The solid with normals for a viewer: the top and bottom faces keep their shared vertices
// with area-weighted normals of those faces only, each wall triangle gets vertices of its
// own with its face normal, so edges stay sharp. Normals are of unit length; a vertex
// whose faces cancel (where top and bottom meet) takes the normal of its first face.
MeshData ShadedSolidMesh(const ClosedSolid& solid);
// The same into memory the caller owns: ShadedVertexCount(solid) vertices and
// solid.indices.size() indices.
std::size_t ShadedVertexCount(const ClosedSolid& solid);
void ShadeSolidInto(const ClosedSolid& solid, MeshVertex* vertices, std::uint32_t* indices);

// The same in parts, for writers that make a file piece by piece on several threads: the
// unit normals of the solid's own vertices (those of the top and bottom faces), then any
// range of the shaded vertices and of the indices from them.
std::vector<std::array<float, 3>> SurfaceVertexNormals(const ClosedSolid& solid);
// The same for several solids at once, all their faces spread over the threads together.
std::vector<std::vector<std::array<float, 3>>> SurfaceVertexNormals(
    std::span<const ClosedSolid* const> solids);
void ShadedVerticesInto(const ClosedSolid& solid, std::span<const std::array<float, 3>> normals,
                        std::size_t first, std::size_t count, MeshVertex* out);
void ShadedIndicesInto(const ClosedSolid& solid, std::size_t first, std::size_t count,
                       std::uint32_t* out);

}  // namespace vorlen
