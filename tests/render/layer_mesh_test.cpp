// The after-step mesh pass: GL names, removed layers and the height markers.

#include <limits>

#include <GL/glew.h>
#include <gtest/gtest.h>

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

TEST_F(MeshPass, RemovesEmptiedLayersAndDeletesTheirGlNames) {
  for (const MeshMode mode : {MeshMode::kFull, MeshMode::kMerged, MeshMode::kSimplified}) {
    auto stack = test::MakeStack(10.0f, 10.0f, 41);
    test::AddSubstrate(*stack);
    test::AddLayer(*stack, "Nothing", 1.0f, 0.0f, 0.0f, 1.0f,
                   [](std::int32_t, std::int32_t) { return 0.0f; });
    test::AddLayer(*stack, "Oxide", 0.0f, 0.0f, 1.0f, 1.0f,
                   [](std::int32_t, std::int32_t) { return 0.3f; });
    MeshPassState state;
    const float highest = RebuildMeshes(*stack, mode, &state);
    EXPECT_FLOAT_EQ(highest, 0.5f + 0.3f);
    EXPECT_EQ(stack->LiveLayerCount(), 2);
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
    EXPECT_EQ(stack->LiveLayerCount(), 1);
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
  MeshPassState state;
  MeshTimings timings;
  RebuildMeshes(*stack, MeshMode::kSimplified, &state, &timings);
  EXPECT_EQ(timings.rebuilt, 3);

  // The oxide thins where the nitride is absent: only the oxide is rebuilt.
  Layer& oxide = *stack->layers[1];
  for (std::size_t g = 0; g < oxide.top.size(); ++g) {
    if (oxide.top[g] != oxide.bottom[g]) oxide.top[g] -= 0.1f;
  }
  oxide.dirty = true;
  RebuildMeshes(*stack, MeshMode::kSimplified, &state, &timings);
  EXPECT_EQ(timings.rebuilt, 1);

  // The substrate under the nitride changes: the nitride's bottom no longer lies on it.
  Layer& substrate = *stack->layers[0];
  for (std::int32_t m = 0; m < stack->grid.grid_m; ++m) {
    for (std::int32_t n = half + 1; n < stack->grid.grid_n; ++n) {
      substrate.top[stack->grid.Index(n, m)] -= 0.05f;
    }
  }
  substrate.dirty = true;
  RebuildMeshes(*stack, MeshMode::kSimplified, &state, &timings);
  EXPECT_EQ(timings.rebuilt, 2);  // the substrate and the nitride; the oxide's faces stay
  harness_.renderer->ReleaseStack(*stack);
}

TEST_F(MeshPass, HighestIsNeverBelowTheSmallestNormalFloat) {
  auto stack = test::MakeStack(4.0f, 4.0f, 21);
  EXPECT_EQ(RebuildMeshes(*stack), std::numeric_limits<float>::min());
  EXPECT_EQ(stack->LiveLayerCount(), 0);
  harness_.renderer->ReleaseStack(*stack);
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
    RebuildMeshes(*stack);
    const HeightMarkers& markers = stack->height_markers;
    ASSERT_EQ(markers.rows, c.rows) << c.dy;
    ASSERT_EQ(markers.count, 10 * c.rows);
    ASSERT_EQ(markers.points.size(), static_cast<std::size_t>(markers.count));
    const float pitch = stack->grid.spacing * markers.step;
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
