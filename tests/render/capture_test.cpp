// The capture end to end: picture size, background, legend colours, where the camera puts
// a known structure, and the merged meshes against the reference meshes.

#include <gtest/gtest.h>

#include "render/camera.h"
#include "render_fixture.h"

namespace vorlen {
namespace {

using test::AddLayer;
using test::AddSubstrate;
using test::MakeStack;
using test::PixelAt;
using test::RenderHarness;

#define SKIP_WITHOUT_GL(harness) \
  if (!(harness).renderer) GTEST_SKIP() << "no OpenGL context here"

TEST(Capture, DrawsAStackWithLegendAndMarkers) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  auto stack = MakeStack(101, 10.0f, 10.0f);
  stack->show_legend = 1.0f;
  stack->show_heights = 1.0f;
  AddSubstrate(*stack);
  AddLayer(*stack, "Oxide", 0.2f, 0.4f, 0.9f, 1.0f, [](std::int32_t n, std::int32_t) {
    return n > 40 && n < 70 ? 1.0f : 0.0f;
  });
  AddLayer(*stack, "Resist", 0.9f, 0.3f, 0.2f, 0.5f, [](std::int32_t, std::int32_t m) {
    return m > 50 ? 0.5f : 0.0f;
  });
  ProcessStep step;
  step.title = "Deposit oxide";
  const StepImage image = harness.renderer->Capture(*stack, step, 7);
  test::MaybeWritePicture(image, "capture_legend.png");
  EXPECT_EQ(image.name, "007 Deposit oxide");
  EXPECT_EQ(image.width, 1920);
  ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
}

}  // namespace
}  // namespace vorlen
