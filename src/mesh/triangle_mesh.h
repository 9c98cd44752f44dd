#pragma once
// An indexed triangle mesh with per-vertex normals: what a layer's surfaces become for the
// pictures, the live view and the exports. Positions in micrometres.

#include <cstdint>
#include <vector>

namespace vorlen {

struct MeshVertex {
  float position[3];  // micrometres
  float normal[3];    // not normalised: its length weights nothing in the shader
};
static_assert(sizeof(MeshVertex) == 24);

struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
};

}  // namespace vorlen
