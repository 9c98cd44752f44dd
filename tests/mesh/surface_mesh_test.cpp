// Layer surface meshes: which triangles exist, their normals, the front wall and what the
// merged mesh leaves out.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "mesh/front_wall.h"
#include "mesh/full_mesh.h"
#include "mesh/merged_mesh.h"

namespace vorlen {
namespace {

// The two height fields of one layer over an n × m grid, node (n, m) at m * n_count + n.
struct TestLayer {
  TestLayer(std::int32_t n, std::int32_t m, float s)
      : grid_n(n), grid_m(m), spacing(s),
        top(static_cast<std::size_t>(n) * static_cast<std::size_t>(m), 0.0f), bottom(top) {}
  LayerHeights Heights() const { return {bottom, top, alpha}; }
  NodeWindow Window(std::int32_t margin) const { return {grid_n, grid_m, spacing, margin, margin}; }

  std::int32_t grid_n, grid_m;
  float spacing;
  std::vector<float> top, bottom;
  float alpha = 1.0f;
};

// A layer whose bottom and thickness are the same at every node.
TestLayer FlatLayer(std::int32_t n, std::int32_t m, float spacing, float bottom, float thickness) {
  TestLayer layer(n, m, spacing);
  std::fill(layer.bottom.begin(), layer.bottom.end(), bottom);
  std::fill(layer.top.begin(), layer.top.end(), bottom + thickness);
  return layer;
}

std::size_t TriangleCount(const MeshData& mesh) { return mesh.indices.size() / 3; }

// The vertex of a surface at a position: top and bottom differ in z, and the front wall
// (normal (0, −1, 0); every surface normal has a z component) is told apart by it.
const MeshVertex* FindSurfaceVertex(const MeshData& mesh, float x, float y, float z) {
  for (const MeshVertex& v : mesh.vertices) {
    if (v.position[0] == x && v.position[1] == y && v.position[2] == z && v.normal[2] != 0.0f) {
      return &v;
    }
  }
  return nullptr;
}

TEST(SurfaceMesh, ZeroThicknessLayerHasNoTriangles) {
  const TestLayer layer = FlatLayer(12, 10, 0.5f, 1.0f, 0.0f);
  EXPECT_EQ(TriangleCount(BuildFullMesh(layer.Heights(), layer.Window(1))), 0u);
  EXPECT_EQ(TriangleCount(BuildMergedMesh(layer.Heights(), {}, layer.Window(1))), 0u);
  EXPECT_TRUE(BuildFullMesh(layer.Heights(), layer.Window(1)).vertices.empty());
}

TEST(SurfaceMesh, OneNodeLayerMakesTheSixCellTrianglesAroundIt) {
  // Inner window 8 × 8 in a 10 × 10 grid; the layer is present only at inner node (4, 4).
  TestLayer layer = FlatLayer(10, 10, 1.0f, 2.0f, 0.0f);
  layer.top[5 * 10 + 5] = 3.0f;
  const MeshData full = BuildFullMesh(layer.Heights(), layer.Window(1));
  EXPECT_EQ(TriangleCount(full), 12u);  // six on each surface, no wall
  // Every triangle touches the node (inner coordinates x = 4, y = 4).
  for (std::size_t t = 0; t < full.indices.size(); t += 3) {
    bool touches = false;
    for (std::size_t k = 0; k < 3; ++k) {
      const MeshVertex& v = full.vertices[full.indices[t + k]];
      touches |= v.position[0] == 4.0f && v.position[1] == 4.0f;
    }
    EXPECT_TRUE(touches) << "triangle " << t / 3;
  }
  // Compacted: only the 7 nodes of those cells, on two surfaces.
  EXPECT_EQ(full.vertices.size(), 14u);
  // Nothing to merge; nothing below to hide the lower face.
  EXPECT_EQ(TriangleCount(BuildMergedMesh(layer.Heights(), {}, layer.Window(1))), 12u);
}

TEST(SurfaceMesh, FrontWallOnlyWhereAnEndNodeHoldsMaterial) {
  TestLayer layer = FlatLayer(10, 6, 1.0f, 0.0f, 0.0f);
  layer.top[1 * 10 + 1 + 3] = 1.0f;  // inner front node c = 3 only
  for (const MeshData& mesh : {BuildFullMesh(layer.Heights(), layer.Window(1)), BuildMergedMesh(layer.Heights(), {}, layer.Window(1))}) {
    std::vector<float> wall_x;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
      const MeshVertex& v = mesh.vertices[mesh.indices[t]];
      if (v.normal[2] == 0.0f) wall_x.push_back(v.position[0]);  // surfaces have z ≠ 0
    }
    // Segments j = 2 and j = 3, two triangles each, first vertex at fb(j).
    EXPECT_EQ(wall_x, (std::vector<float>{2.0f, 2.0f, 3.0f, 3.0f}));
  }
  // An empty front row has no wall at all.
  TestLayer back_only = FlatLayer(10, 6, 1.0f, 0.0f, 0.0f);
  back_only.top[4 * 10 + 4] = 1.0f;
  const MeshData mesh = BuildFullMesh(back_only.Heights(), back_only.Window(1));
  for (const MeshVertex& v : mesh.vertices) EXPECT_NE(v.normal[2], 0.0f);
}

// The walls a turned camera sees: one per edge, two triangles for each segment of the edge
// whose end nodes are not both empty, facing out of the window.
TEST(SurfaceMesh, SideWallsStandWhereAnEdgeNodeHoldsMaterial) {
  struct Case {
    std::int32_t r, c;  // the one inner node holding material (inner window 8 x 4)
    float nx, ny;       // the wall's normal
    std::vector<float> along;  // first vertex of each wall triangle: x for back, y for sides
  } const cases[] = {
      {3, 3, 0.0f, 1.0f, {2.0f, 2.0f, 3.0f, 3.0f}},   // back edge
      {2, 0, -1.0f, 0.0f, {1.0f, 1.0f, 2.0f, 2.0f}},  // left edge
      {1, 7, 1.0f, 0.0f, {0.0f, 0.0f, 1.0f, 1.0f}},   // right edge
      {0, 3, 0.0f, 0.0f, {}},                         // front edge only: no side wall
      {2, 3, 0.0f, 0.0f, {}},                         // inside: no wall at all
  };
  for (const Case& c : cases) {
    TestLayer layer = FlatLayer(10, 6, 1.0f, 0.0f, 0.0f);
    layer.top[static_cast<std::size_t>((1 + c.r) * 10 + 1 + c.c)] = 1.0f;
    MeshData mesh;
    AppendSideWalls(layer.Heights(), layer.Window(1), mesh);
    std::vector<float> along;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
      const MeshVertex& v = mesh.vertices[mesh.indices[t]];
      EXPECT_EQ(v.normal[0], c.nx) << c.r << "," << c.c;
      EXPECT_EQ(v.normal[1], c.ny) << c.r << "," << c.c;
      EXPECT_EQ(v.normal[2], 0.0f);
      along.push_back(c.ny != 0.0f ? v.position[0] : v.position[1]);
      const float edge = c.ny > 0.0f ? v.position[1] : v.position[0];
      EXPECT_EQ(edge, c.ny > 0.0f ? 3.0f : (c.nx > 0.0f ? 7.0f : 0.0f)) << c.r << "," << c.c;
    }
    EXPECT_EQ(along, c.along) << c.r << "," << c.c;
  }
}

TEST(SurfaceMesh, FlatTopNormalsAndNegatedBottomNormals) {
  const float s = 0.5f;
  const TestLayer layer = FlatLayer(8, 7, s, 1.0f, 2.0f);  // inner 6 × 5
  const MeshData mesh = BuildFullMesh(layer.Heights(), layer.Window(1));
  struct Case {
    std::int32_t r, c;
    float z;  // in units of s²
  } const cases[] = {
      {0, 0, 2.0f}, {0, 3, 4.0f}, {2, 0, 4.0f}, {2, 3, 8.0f}, {4, 5, 8.0f}, {0, 5, 4.0f},
  };
  for (const Case& c : cases) {
    const float x = static_cast<float>(c.c) * s, y = static_cast<float>(c.r) * s;
    const MeshVertex* top = FindSurfaceVertex(mesh, x, y, 3.0f);
    const MeshVertex* bottom = FindSurfaceVertex(mesh, x, y, 1.0f);
    ASSERT_NE(top, nullptr) << c.r << "," << c.c;
    ASSERT_NE(bottom, nullptr) << c.r << "," << c.c;
    EXPECT_EQ(top->normal[0], 0.0f);
    EXPECT_EQ(top->normal[1], 0.0f);
    EXPECT_FLOAT_EQ(top->normal[2], c.z * s * s) << c.r << "," << c.c;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bottom->normal[k], -top->normal[k]);
  }
  // The bottom takes the top's normal even where its own field is sloped.
  TestLayer sloped = FlatLayer(8, 7, s, 1.0f, 2.0f);
  for (std::int32_t m = 0; m < 7; ++m) {
    for (std::int32_t n = 0; n < 8; ++n) sloped.bottom[m * 8 + n] = 0.1f * n;
  }
  const MeshData sloped_mesh = BuildFullMesh(sloped.Heights(), sloped.Window(1));
  const MeshVertex* bottom = FindSurfaceVertex(sloped_mesh, 2.0f * s, 2.0f * s, 0.1f * 3);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->normal[0], 0.0f);
  EXPECT_FLOAT_EQ(bottom->normal[2], -8.0f * s * s);
}

// The top normal written out as the sum of the neighbour cross products, term by term.
struct V3 {
  float x, y, z;
};
V3 CrossOf(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

V3 LiteralNormal(const TestLayer& layer, std::int32_t mx, std::int32_t my, std::int32_t r, std::int32_t c) {
  const std::int32_t n = layer.grid_n;
  const float s = layer.spacing;
  const auto at = [&](std::int32_t dr, std::int32_t dc) {
    return layer.top[static_cast<std::size_t>((my + r + dr) * n + mx + c + dc)];
  };
  const float h0 = at(0, 0);
  const auto vec = [&](float x, float y, std::int32_t dr, std::int32_t dc) {
    return V3{x, y, at(dr, dc) - h0};
  };
  V3 sum{0.0f, 0.0f, 0.0f};
  const auto add = [&](V3 v) { sum = {sum.x + v.x, sum.y + v.y, sum.z + v.z}; };
  // The left and right neighbours are read only where they exist.
  const auto left = [&] { return vec(-s, 0, 0, -1); };
  const auto right = [&] { return vec(s, 0, 0, 1); };
  if (c > 0 && r < layer.grid_m - 1) {
    const V3 l = left();
    const V3 u = vec(0, s, 1, 0), ul = vec(-s, s, 1, -1);
    add(CrossOf(ul, l));
    add(CrossOf(u, ul));
  }
  if (c > 0 && r > 0) {
    const V3 l = left();
    const V3 d = vec(0, -s, -1, 0), dl = vec(-s, -s, -1, -1);
    add(CrossOf(l, dl));
    add(CrossOf(dl, d));
  }
  if (c < layer.grid_n - 1 && r > 0) {
    const V3 rr = right();
    const V3 d = vec(0, -s, -1, 0), dr = vec(s, -s, -1, 1);
    add(CrossOf(d, dr));
    add(CrossOf(dr, rr));
  }
  if (c < layer.grid_n - 1 && r < layer.grid_m - 1) {
    const V3 rr = right();
    const V3 u = vec(0, s, 1, 0), ur = vec(s, s, 1, 1);
    add(CrossOf(rr, ur));
    add(CrossOf(ur, u));
  }
  return sum;
}

TEST(SurfaceMesh, TopNormalsAreTheSummedCrossProductsBitForBit) {
  TestLayer layer(9, 8, 0.3f);
  std::uint32_t seed = 12345;
  for (float& h : layer.top) {
    seed = seed * 1664525u + 1013904223u;
    h = 0.5f + static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  }
  for (const std::int32_t margin : {0, 1}) {
    const MeshData mesh = BuildFullMesh(layer.Heights(), layer.Window(margin));
    for (std::int32_t r = 0; r < 8 - 2 * margin; ++r) {
      for (std::int32_t c = 0; c < 9 - 2 * margin; ++c) {
        const float x = static_cast<float>(c) * 0.3f, y = static_cast<float>(r) * 0.3f;
        const float z = layer.top[static_cast<std::size_t>((margin + r) * 9 + margin + c)];
        const MeshVertex* v = FindSurfaceVertex(mesh, x, y, z);
        ASSERT_NE(v, nullptr) << margin << ": " << r << "," << c;
        const V3 expected = LiteralNormal(layer, margin, margin, r, c);
        EXPECT_EQ(v->normal[0], expected.x) << margin << ": " << r << "," << c;
        EXPECT_EQ(v->normal[1], expected.y) << margin << ": " << r << "," << c;
        EXPECT_EQ(v->normal[2], expected.z) << margin << ": " << r << "," << c;
      }
    }
  }
}

TEST(SurfaceMesh, MergedMeshLeavesOutLowerFacesLyingOnEarlierTops) {
  const TestLayer substrate = FlatLayer(40, 30, 0.25f, 0.0f, 1.0f);
  const TestLayer oxide = FlatLayer(40, 30, 0.25f, 1.0f, 0.5f);  // lies on the substrate
  const MeshData alone = BuildMergedMesh(oxide.Heights(), {}, oxide.Window(2));
  const MeshData on_substrate = BuildMergedMesh(oxide.Heights(), {substrate.Heights()}, oxide.Window(2));
  auto lower_faces = [](const MeshData& mesh) {
    std::size_t count = 0;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
      count += mesh.vertices[mesh.indices[t]].normal[2] < 0.0f;
    }
    return count;
  };
  EXPECT_GT(lower_faces(alone), 0u);
  EXPECT_EQ(lower_faces(on_substrate), 0u);
  // A layer below that is absent there (top = bottom elsewhere) hides nothing.
  const TestLayer absent = FlatLayer(40, 30, 0.25f, 1.0f, 0.0f);
  EXPECT_EQ(lower_faces(BuildMergedMesh(oxide.Heights(), {absent.Heights()}, oxide.Window(2))), lower_faces(alone));
  // Flat rows collapse: far fewer triangles than the full mesh.
  EXPECT_LT(TriangleCount(alone) * 5, TriangleCount(BuildFullMesh(oxide.Heights(), oxide.Window(2))));
}

TEST(SurfaceMesh, MergedMeshDoesNotDependOnTheThreadCount) {
  const TestLayer substrate = FlatLayer(90, 72, 10.0f / 89.0f, 0.0f, 0.5f);
  TestLayer bumps = FlatLayer(90, 72, 10.0f / 89.0f, 0.5f, 0.0f);
  for (std::int32_t m = 0; m < 72; ++m) {
    for (std::int32_t n = 0; n < 90; ++n) {
      if ((n / 7 + m / 5) % 3 == 0) bumps.top[m * 90 + n] += 0.3f + 0.01f * static_cast<float>(n % 4);
    }
  }
  const std::vector<LayerHeights> below{substrate.Heights()};
  NodeWindow window = bumps.Window(9);
  window.my = 8;
  SetThreadCount(1);
  const MeshData serial = BuildMergedMesh(bumps.Heights(), below, window);
  const MeshData serial_full = BuildFullMesh(bumps.Heights(), window);
  SetThreadCount(7);
  const MeshData parallel = BuildMergedMesh(bumps.Heights(), below, window);
  const MeshData parallel_full = BuildFullMesh(bumps.Heights(), window);
  SetThreadCount(0);
  EXPECT_EQ(serial.indices, parallel.indices);
  EXPECT_EQ(serial_full.indices, parallel_full.indices);
  ASSERT_EQ(serial.vertices.size(), parallel.vertices.size());
  EXPECT_EQ(std::memcmp(serial.vertices.data(), parallel.vertices.data(),
                        serial.vertices.size() * sizeof(MeshVertex)),
            0);
  ASSERT_EQ(serial_full.vertices.size(), parallel_full.vertices.size());
  EXPECT_EQ(std::memcmp(serial_full.vertices.data(), parallel_full.vertices.data(),
                        serial_full.vertices.size() * sizeof(MeshVertex)),
            0);
}

// A snapshot's layer meshes as the stack's did: the window comes from the grid's margins
// (truncated in single precision) and the heights from the shared arrays.
TEST(SurfaceMesh, SnapshotLayersMeshLikeTheirArrays) {
  TestLayer layer(12, 10, 0.25f);
  for (std::size_t i = 0; i < layer.top.size(); ++i) layer.top[i] = 0.1f * static_cast<float>(i % 7);
  Grid grid;
  grid.grid_n = 12;
  grid.grid_m = 10;
  grid.spacing = 0.25f;
  struct Case {
    float margin_x, margin_y;
    std::int32_t mx, my;
  } const cases[] = {{0.0f, 0.0f, 0, 0}, {0.25f, 0.5f, 1, 2}, {0.74f, 0.26f, 2, 1}};
  LayerSnapshot snapshot;
  snapshot.bottom = std::make_shared<const GridArray<float>>(layer.bottom.begin(), layer.bottom.end());
  snapshot.top = std::make_shared<const GridArray<float>>(layer.top.begin(), layer.top.end());
  snapshot.alpha = 0.5f;
  for (const Case& c : cases) {
    grid.margin_x = c.margin_x;
    grid.margin_y = c.margin_y;
    const NodeWindow window = NodeWindowOf(grid);
    EXPECT_EQ(window.mx, c.mx) << c.margin_x;
    EXPECT_EQ(window.my, c.my) << c.margin_y;
    NodeWindow expected = layer.Window(c.mx);
    expected.my = c.my;
    const MeshData from_snapshot = BuildFullMesh(HeightsOf(snapshot), window);
    const MeshData from_arrays = BuildFullMesh(layer.Heights(), expected);
    EXPECT_EQ(from_snapshot.indices, from_arrays.indices);
    ASSERT_EQ(from_snapshot.vertices.size(), from_arrays.vertices.size());
    EXPECT_EQ(std::memcmp(from_snapshot.vertices.data(), from_arrays.vertices.data(),
                          from_arrays.vertices.size() * sizeof(MeshVertex)),
              0);
  }
  EXPECT_EQ(HeightsOf(snapshot).alpha, 0.5f);
}

}  // namespace
}  // namespace vorlen
