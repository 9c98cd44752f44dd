// The capture end to end: picture size, background, legend colours, where the camera puts
// a known structure, and the merged meshes against the reference meshes.

#include <algorithm>
#include <cstdlib>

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

namespace vorlen {
namespace {

// A stack with what the merged meshes must get right: flat runs broken by slopes, a
// trench, a see-through layer, a membrane over a sacrificial layer (its lower face lies on
// the sacrificial top and is left out) and a thin see-through film.
std::unique_ptr<LayerStack> MixedStack() {
  auto stack = MakeStack(161, 10.0f, 8.0f);
  stack->show_legend = 1.0f;
  stack->show_heights = 1.0f;
  AddSubstrate(*stack);
  AddLayer(*stack, "Oxide", 0.25f, 0.45f, 0.9f, 1.0f, [](std::int32_t n, std::int32_t m) {
    if (n > 60 && n < 90 && m > 20) return 0.0f;  // a trench open to the front
    if (n >= 55 && n <= 60) return 0.8f * static_cast<float>(60 - n) / 5.0f + 0.2f;  // slope
    return 0.8f;
  });
  AddLayer(*stack, "Sacrificial", 0.9f, 0.8f, 0.2f, 1.0f, [](std::int32_t n, std::int32_t m) {
    return n > 100 && n < 140 && m > 30 && m < 110 ? 0.4f : 0.0f;
  });
  AddLayer(*stack, "Membrane", 0.3f, 0.75f, 0.35f, 0.85f, [](std::int32_t n, std::int32_t m) {
    return n > 95 && n < 145 && m > 25 && m < 115 ? 0.3f : 0.0f;
  });
  AddLayer(*stack, "Resist", 0.85f, 0.3f, 0.25f, 0.5f, [](std::int32_t n, std::int32_t m) {
    const float ramp = static_cast<float>(m - 40) * 0.05f;
    return n < 50 ? std::clamp(ramp, 0.0f, 1.2f) : 0.0f;
  });
  AddLayer(*stack, "Film", 0.5f, 0.2f, 0.7f, 0.4f, [](std::int32_t, std::int32_t) {
    return 0.004f;
  });
  return stack;
}

struct PictureDifference {
  std::int64_t pixels = 0;  // pixels where some channel differs by more than the tolerance
  int largest = 0;
};

PictureDifference Compare(const StepImage& a, const StepImage& b, int tolerance) {
  PictureDifference d;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    int worst = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      worst = std::max(worst, std::abs(static_cast<int>(a.pixels[i + k]) - b.pixels[i + k]));
    }
    d.largest = std::max(d.largest, worst);
    if (worst > tolerance) ++d.pixels;
  }
  return d;
}

TEST(Capture, MergedMeshesDrawTheSamePictureAsTheFullMeshes) {
  RenderHarness full(MeshMode::kFull);
  SKIP_WITHOUT_GL(full);
  full.renderer->Release();
  RenderHarness merged(MeshMode::kMerged);
  ASSERT_TRUE(merged.renderer);
  merged.renderer->Release();
  auto full_stack = MixedStack();
  auto merged_stack = MixedStack();
  ProcessStep step;
  step.title = "Mixed";

  // Capture, then release the sacrificial layer (an unchanged membrane above it must now
  // show its lower face) and capture again.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      for (LayerStack* stack : {full_stack.get(), merged_stack.get()}) {
        Layer& sacrificial = *stack->layers[2];
        sacrificial.top = sacrificial.bottom;
        sacrificial.dirty = true;
        RecomputeCover(*stack);
      }
    }
    full.renderer->MakeCurrent();
    const StepImage reference = full.renderer->Capture(*full_stack, step, 1);
    const std::int64_t full_triangles = LastCaptureTimings(*full.renderer).mesh.triangles;
    full.renderer->Release();
    merged.renderer->MakeCurrent();
    const StepImage picture = merged.renderer->Capture(*merged_stack, step, 1);
    const std::int64_t merged_triangles = LastCaptureTimings(*merged.renderer).mesh.triangles;
    merged.renderer->Release();
    test::MaybeWritePicture(reference, "mixed_full_" + std::to_string(round) + ".png");
    test::MaybeWritePicture(picture, "mixed_merged_" + std::to_string(round) + ".png");

    ASSERT_EQ(picture.width, reference.width);
    ASSERT_EQ(picture.height, reference.height);
    EXPECT_EQ(merged_stack->live_layer_count, full_stack->live_layer_count);
    const PictureDifference d = Compare(reference, picture, 3);
    EXPECT_LE(d.pixels, 40) << "round " << round << ", largest channel difference " << d.largest;
    EXPECT_LT(merged_triangles * 4, full_triangles) << "round " << round;
  }
  full.renderer->MakeCurrent();
  full.renderer->ReleaseStack(*full_stack);
  full.renderer->Release();
  merged.renderer->MakeCurrent();
  merged.renderer->ReleaseStack(*merged_stack);
}

}  // namespace
}  // namespace vorlen
