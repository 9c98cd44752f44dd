// Layer meshes: which triangles exist, their normals, the front wall, what the merged mesh
// leaves out, and the after-step pass with its GL names and markers.

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "base/parallel.h"
#include "render/layer_mesh.h"
#include "render_fixture.h"

namespace vorlen {
namespace {

// A layer of an n × m grid: bottom and thickness the same at every node.
Layer FlatLayer(std::int32_t n, std::int32_t m, float spacing, float bottom, float thickness) {
  Layer layer(n, m, spacing);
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

TEST(LayerMesh, ZeroThicknessLayerHasNoTriangles) {
  const Layer layer = FlatLayer(12, 10, 0.5f, 1.0f, 0.0f);
  EXPECT_EQ(TriangleCount(BuildFullMesh(layer, 1, 1)), 0u);
  EXPECT_EQ(TriangleCount(BuildMergedMesh(layer, {}, 1, 1)), 0u);
  EXPECT_TRUE(BuildFullMesh(layer, 1, 1).vertices.empty());
}

TEST(LayerMesh, OneNodeLayerMakesTheSixCellTrianglesAroundIt) {
  // Inner window 8 × 8 in a 10 × 10 grid; the layer is present only at inner node (4, 4).
  Layer layer = FlatLayer(10, 10, 1.0f, 2.0f, 0.0f);
  layer.top[5 * 10 + 5] = 3.0f;
  const MeshData full = BuildFullMesh(layer, 1, 1);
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
  EXPECT_EQ(TriangleCount(BuildMergedMesh(layer, {}, 1, 1)), 12u);
}

TEST(LayerMesh, FrontWallOnlyWhereAnEndNodeHoldsMaterial) {
  Layer layer = FlatLayer(10, 6, 1.0f, 0.0f, 0.0f);
  layer.top[1 * 10 + 1 + 3] = 1.0f;  // inner front node c = 3 only
  for (const MeshData& mesh : {BuildFullMesh(layer, 1, 1), BuildMergedMesh(layer, {}, 1, 1)}) {
    std::vector<float> wall_x;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
      const MeshVertex& v = mesh.vertices[mesh.indices[t]];
      if (v.normal[2] == 0.0f) wall_x.push_back(v.position[0]);  // surfaces have z ≠ 0
    }
    // Segments j = 2 and j = 3, two triangles each, first vertex at fb(j).
    EXPECT_EQ(wall_x, (std::vector<float>{2.0f, 2.0f, 3.0f, 3.0f}));
  }
  // An empty front row has no wall at all.
  Layer back_only = FlatLayer(10, 6, 1.0f, 0.0f, 0.0f);
  back_only.top[4 * 10 + 4] = 1.0f;
  const MeshData mesh = BuildFullMesh(back_only, 1, 1);
  for (const MeshVertex& v : mesh.vertices) EXPECT_NE(v.normal[2], 0.0f);
}

TEST(LayerMesh, FlatTopNormalsAndNegatedBottomNormals) {
  const float s = 0.5f;
  const Layer layer = FlatLayer(8, 7, s, 1.0f, 2.0f);  // inner 6 × 5
  const MeshData mesh = BuildFullMesh(layer, 1, 1);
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
  Layer sloped = FlatLayer(8, 7, s, 1.0f, 2.0f);
  for (std::int32_t m = 0; m < 7; ++m) {
    for (std::int32_t n = 0; n < 8; ++n) sloped.bottom[m * 8 + n] = 0.1f * n;
  }
  const MeshData sloped_mesh = BuildFullMesh(sloped, 1, 1);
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

V3 LiteralNormal(const Layer& layer, std::int32_t mx, std::int32_t my, std::int32_t r, std::int32_t c) {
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

TEST(LayerMesh, TopNormalsAreTheSummedCrossProductsBitForBit) {
  Layer layer(9, 8, 0.3f);
  std::uint32_t seed = 12345;
  for (float& h : layer.top) {
    seed = seed * 1664525u + 1013904223u;
    h = 0.5f + static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  }
  for (const std::int32_t margin : {0, 1}) {
    const MeshData mesh = BuildFullMesh(layer, margin, margin);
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

TEST(LayerMesh, MergedMeshLeavesOutLowerFacesLyingOnEarlierTops) {
  const Layer substrate = FlatLayer(40, 30, 0.25f, 0.0f, 1.0f);
  const Layer oxide = FlatLayer(40, 30, 0.25f, 1.0f, 0.5f);  // lies on the substrate
  const MeshData alone = BuildMergedMesh(oxide, {}, 2, 2);
  const MeshData on_substrate = BuildMergedMesh(oxide, {&substrate}, 2, 2);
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
  const Layer absent = FlatLayer(40, 30, 0.25f, 1.0f, 0.0f);
  EXPECT_EQ(lower_faces(BuildMergedMesh(oxide, {&absent}, 2, 2)), lower_faces(alone));
  // Flat rows collapse: far fewer triangles than the full mesh.
  EXPECT_LT(TriangleCount(alone) * 5, TriangleCount(BuildFullMesh(oxide, 2, 2)));
}

TEST(LayerMesh, MergedMeshDoesNotDependOnTheThreadCount) {
  auto stack = test::MakeStack(90, 10.0f, 8.0f);
  test::AddSubstrate(*stack);
  test::AddLayer(*stack, "Bumps", 0.5f, 0.5f, 0.5f, 1.0f, [](std::int32_t n, std::int32_t m) {
    return (n / 7 + m / 5) % 3 == 0 ? 0.3f + 0.01f * static_cast<float>(n % 4) : 0.0f;
  });
  const Layer& bumps = *stack->layers[1];
  const std::vector<const Layer*> below{stack->layers[0].get()};
  SetThreadCount(1);
  const MeshData serial = BuildMergedMesh(bumps, below, 9, 8);
  const MeshData serial_full = BuildFullMesh(bumps, 9, 8);
  SetThreadCount(7);
  const MeshData parallel = BuildMergedMesh(bumps, below, 9, 8);
  const MeshData parallel_full = BuildFullMesh(bumps, 9, 8);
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

class MeshPass : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness_.renderer) GTEST_SKIP() << "no OpenGL context here";
  }
  test::RenderHarness harness_;
};

TEST_F(MeshPass, RemovesEmptiedLayersAndDeletesTheirGlNames) {
  for (const MeshMode mode : {MeshMode::kFull, MeshMode::kMerged}) {
    auto stack = test::MakeStack(41, 10.0f, 10.0f);
    test::AddSubstrate(*stack);
    test::AddLayer(*stack, "Nothing", 1.0f, 0.0f, 0.0f, 1.0f,
                   [](std::int32_t, std::int32_t) { return 0.0f; });
    test::AddLayer(*stack, "Oxide", 0.0f, 0.0f, 1.0f, 1.0f,
                   [](std::int32_t, std::int32_t) { return 0.3f; });
    MeshPassState state;
    const float highest = RebuildMeshes(*stack, mode, &state);
    EXPECT_FLOAT_EQ(highest, 0.5f + 0.3f);
    EXPECT_EQ(stack->live_layer_count, 2);
    ASSERT_EQ(stack->layers.size(), 3u);
    EXPECT_EQ(stack->layers[1], nullptr);
    EXPECT_TRUE(stack->retired_gl.buffers.empty());
    const Layer& oxide = *stack->layers[2];
    EXPECT_TRUE(glIsBuffer(oxide.vbo));
    EXPECT_TRUE(glIsBuffer(oxide.ebo));
    EXPECT_TRUE(glIsVertexArray(oxide.vao));
    EXPECT_FALSE(oxide.dirty);
    GLint size = 0;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, oxide.ebo);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, oxide.index_count * 4);

    // A layer emptied by a later step goes too, with its names.
    Layer& emptied = *stack->layers[2];
    const GLuint vbo = emptied.vbo, vao = emptied.vao;
    emptied.top = emptied.bottom;
    emptied.dirty = true;
    RebuildMeshes(*stack, mode, &state);
    EXPECT_EQ(stack->layers[2], nullptr);
    EXPECT_EQ(stack->live_layer_count, 1);
    EXPECT_FALSE(glIsBuffer(vbo));
    EXPECT_FALSE(glIsVertexArray(vao));

    const GLuint substrate_vbo = stack->layers[0]->vbo;
    const GLuint marker_vbo = stack->height_markers.vbo;
    harness_.renderer->ReleaseStack(*stack);
    EXPECT_FALSE(glIsBuffer(substrate_vbo));
    EXPECT_FALSE(glIsBuffer(marker_vbo));
    EXPECT_EQ(stack->layers[0]->vbo, 0u);
  }
}

TEST_F(MeshPass, HighestIsNeverBelowTheSmallestNormalFloat) {
  auto stack = test::MakeStack(21, 4.0f, 4.0f);
  EXPECT_EQ(RebuildMeshes(*stack), std::numeric_limits<float>::min());
  EXPECT_EQ(stack->live_layer_count, 0);
  harness_.renderer->ReleaseStack(*stack);
}

TEST_F(MeshPass, MarkersFollowTheSurface) {
  struct Case {
    float dy;
    std::int32_t rows;
  } const cases[] = {{10.0f, 10}, {5.0f, 5}};
  for (const Case& c : cases) {
    auto stack = test::MakeStack(101, 10.0f, c.dy);
    test::AddSubstrate(*stack);
    test::AddLayer(*stack, "Step", 0.0f, 0.0f, 1.0f, 1.0f, [](std::int32_t n, std::int32_t) {
      return n >= 50 ? 1.0f : 0.0f;
    });
    RebuildMeshes(*stack);
    const HeightMarkers& markers = stack->height_markers;
    ASSERT_EQ(markers.rows, c.rows) << c.dy;
    ASSERT_EQ(markers.count, 10 * c.rows);
    ASSERT_EQ(markers.points.size(), static_cast<std::size_t>(markers.count));
    const float pitch = markers.spacing * markers.step;
    for (std::int32_t k : {0, 9, 10 * c.rows - 1}) {
      const MarkerVertex& p = markers.points[static_cast<std::size_t>(k)];
      EXPECT_FLOAT_EQ(p.position[0], static_cast<float>(k % 10) * pitch);
      EXPECT_FLOAT_EQ(p.position[1], static_cast<float>(k / 10) * pitch);
      EXPECT_EQ(p.value, 0.95f);
      EXPECT_EQ(p.color[0] + p.color[1] + p.color[2], 0.0f);
    }
    // Left half on the substrate, right half on the step.
    EXPECT_FLOAT_EQ(markers.points[0].position[2], 0.5f);
    EXPECT_FLOAT_EQ(markers.points[9].position[2], 1.5f);
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, markers.vbo);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, markers.count * 28);
    harness_.renderer->ReleaseStack(*stack);
  }
}

}  // namespace
}  // namespace vorlen
