// The after-step mesh pass: GL names, removed layers and the height markers.

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "render/gpu_mesh_cache.h"
#include "render/layer_mesh.h"
#include "render_fixture.h"

namespace vorlen {
namespace {

class MeshPass : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness_.renderer) GTEST_SKIP() << "no OpenGL context here";
  }
  test::RenderHarness harness_;
};

TEST_F(MeshPass, RebuildsExactlyTheMeshesWhoseArraysChangedAndDropsRemovedSlots) {
  for (const MeshMode mode : {MeshMode::kFull, MeshMode::kMerged}) {
    SCOPED_TRACE(mode == MeshMode::kFull ? "full" : "merged");
    auto stack = test::MakeStack(10.0f, 10.0f, 41);
    test::AddSubstrate(*stack);
    test::AddLayer(*stack, "Oxide", 0.0f, 0.0f, 1.0f, 1.0f,
                   [](std::int32_t, std::int32_t) { return 0.3f; });
    GpuMeshCache cache;
    MeshTimings timings;
    const float highest = RebuildMeshes(*stack, cache, mode, &timings);
    EXPECT_FLOAT_EQ(highest, 0.5f + 0.3f);
    EXPECT_EQ(timings.rebuilt, 2);
    for (std::int32_t slot : {0, 1}) {
      const GpuLayerMesh* mesh = cache.Mesh(slot);
      ASSERT_NE(mesh, nullptr) << slot;
      EXPECT_TRUE(glIsBuffer(mesh->vbo));
      EXPECT_TRUE(glIsVertexArray(mesh->vao));
      GLint size = 0;
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->ebo);
      glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      EXPECT_EQ(size, mesh->index_count * 4);
    }

    // Nothing changed: nothing is built again.
    RebuildMeshes(*stack, cache, mode, &timings);
    EXPECT_EQ(timings.rebuilt, 0);

    // A written array is a new one: its mesh is rebuilt, the substrate's is not.
    stack->layers[1]->top.Mutable()[stack->grid.Index(20, 20)] += 1.0f;
    RebuildMeshes(*stack, cache, mode, &timings);
    EXPECT_EQ(timings.rebuilt, 1);
    EXPECT_NE(cache.Mesh(1)->index_count, 0);

    // A removed slot loses its mesh and its names.
    const GLuint vbo = cache.Mesh(1)->vbo, vao = cache.Mesh(1)->vao;
    stack->RemoveLayer(1);
    RebuildMeshes(*stack, cache, mode);
    EXPECT_EQ(cache.Mesh(1), nullptr);
    EXPECT_FALSE(glIsBuffer(vbo));
    EXPECT_FALSE(glIsVertexArray(vao));

    const GLuint substrate_vbo = cache.Mesh(0)->vbo;
    const GLuint marker_vbo = cache.markers().vbo;
    cache.Release();
    EXPECT_FALSE(glIsBuffer(substrate_vbo));
    EXPECT_FALSE(glIsBuffer(marker_vbo));
    EXPECT_EQ(cache.Mesh(0), nullptr);
  }
}

// A simplified mesh leaves out bottom faces that lie on lower layers: it is rebuilt when
// its own arrays or those faces change, not for every change below it.
TEST_F(MeshPass, SimplifiedMeshFollowsItsHiddenFacesOnly) {
  auto stack = test::MakeStack(10.0f, 10.0f, 41);
  test::AddSubstrate(*stack);
  // Oxide on the left half, nitride on the right half: neither lies on the other.
  const std::int32_t half = stack->grid.grid_n / 2;
  test::AddLayer(*stack, "Oxide", 0.0f, 0.0f, 1.0f, 1.0f,
                 [half](std::int32_t n, std::int32_t) { return n < half ? 0.3f : 0.0f; });
  test::AddLayer(*stack, "Nitride", 0.0f, 1.0f, 0.0f, 1.0f,
                 [half](std::int32_t n, std::int32_t) { return n > half ? 0.2f : 0.0f; });
  GpuMeshCache cache;
  MeshTimings timings;
  RebuildMeshes(*stack, cache, MeshMode::kSimplified, &timings);
  EXPECT_EQ(timings.rebuilt, 3);

  // The oxide thins where the nitride is absent: only the oxide is rebuilt.
  Layer& oxide = *stack->layers[1];
  auto& oxide_top = oxide.top.Mutable();
  for (std::size_t g = 0; g < oxide_top.size(); ++g) {
    if (oxide_top[g] != oxide.bottom[g]) oxide_top[g] -= 0.1f;
  }
  RebuildMeshes(*stack, cache, MeshMode::kSimplified, &timings);
  EXPECT_EQ(timings.rebuilt, 1);

  // The substrate under the nitride changes: the nitride's bottom no longer lies on it.
  auto& substrate_top = stack->layers[0]->top.Mutable();
  for (std::int32_t m = 0; m < stack->grid.grid_m; ++m) {
    for (std::int32_t n = half + 1; n < stack->grid.grid_n; ++n) {
      substrate_top[stack->grid.Index(n, m)] -= 0.05f;
    }
  }
  RebuildMeshes(*stack, cache, MeshMode::kSimplified, &timings);
  EXPECT_EQ(timings.rebuilt, 2);  // the substrate and the nitride; the oxide's faces stay
  cache.Release();
}

TEST_F(MeshPass, HighestIsNeverBelowTheSmallestNormalFloat) {
  auto stack = test::MakeStack(4.0f, 4.0f, 21);
  GpuMeshCache cache;
  EXPECT_EQ(RebuildMeshes(*stack, cache), std::numeric_limits<float>::min());
  cache.Release();
}

// The highest cover height is taken in blocks on the threads: the same value as one pass,
// wherever the highest cell lies, NaN left out, never below the smallest normal float.
TEST(HighestCoverTest, SameAsOnePassForAnySizeAndPlace) {
  struct Case {
    std::size_t cells;
    std::size_t highest_at;
    float fill;  // every other cell
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{1, 0, 0.5f},    {63, 62, 0.5f},  {64, 0, 0.5f},   {65, 64, 0.5f},
                        {1000, 500, -2.0f}, {4097, 4096, 0.25f}, {4097, 17, nan}};
  for (const Case& c : cases) {
    auto cover = std::make_shared<GridArray<CoverCell>>(c.cells);
    for (std::size_t i = 0; i < c.cells; ++i) {
      (*cover)[i] = {0, i % 7 == 3 ? nan : c.fill - 0.001f * static_cast<float>(i % 5)};
    }
    (*cover)[c.highest_at].height = 3.5f;
    StructureSnapshot snapshot;
    snapshot.cover = cover;
    EXPECT_EQ(HighestCover(snapshot), 3.5f) << c.cells << " cells, highest at " << c.highest_at;
    (*cover)[c.highest_at].height = -1.0f;
    float expected = std::numeric_limits<float>::min();
    for (const CoverCell& cell : *cover) expected = std::max(expected, cell.height);
    EXPECT_EQ(HighestCover(snapshot), expected) << c.cells << " cells without the highest";
  }
  EXPECT_EQ(HighestCover(StructureSnapshot{}), std::numeric_limits<float>::min());
}

TEST_F(MeshPass, MarkersFollowTheSurface) {
  struct Case {
    float dy;
    std::int32_t rows;
  } const cases[] = {{10.0f, 10}, {5.0f, 5}};
  for (const Case& c : cases) {
    auto stack = test::MakeStack(10.0f, c.dy, 101);
    test::AddSubstrate(*stack);
    test::AddLayer(*stack, "Step", 0.0f, 0.0f, 1.0f, 1.0f, [](std::int32_t n, std::int32_t) {
      return n >= 50 ? 1.0f : 0.0f;
    });
    GpuMeshCache cache;
    RebuildMeshes(*stack, cache);
    const HeightMarkers& lattice = stack->height_markers;
    const GpuMarkers& markers = cache.markers();
    ASSERT_EQ(lattice.rows, c.rows) << c.dy;
    ASSERT_EQ(lattice.count, 10 * c.rows);
    ASSERT_EQ(markers.points.size(), static_cast<std::size_t>(lattice.count));
    const float pitch = stack->grid.spacing * lattice.step;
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
    EXPECT_EQ(size, lattice.count * 28);
    cache.Release();
  }
}

}  // namespace
}  // namespace vorlen
