// The capture end to end: picture size, background, legend colours, where the camera puts
// a known structure, and the merged meshes against the reference meshes.

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "render/camera.h"
#include "render/scene.h"
#include "render_fixture.h"

#include <string>

namespace vorlen {
namespace {

using test::AddLayer;
using test::AddSubstrate;
using test::MakeStack;
using test::PixelAt;
using test::RenderHarness;
using test::Rgb;

struct WindowPoint {
  int x, y;
};

// Where the capture's camera puts a scene point in the picture (the scene viewport is
// right of the legend column and centred vertically).
WindowPoint Place(const Camera& camera, const LayerStack& stack, const StepImage& image, float x,
                  float y, float z) {
  const Matrix4& m = camera.transform;
  float clip[4];
  for (int row = 0; row < 4; ++row) {
    clip[row] = m[0 * 4 + row] * x + m[1 * 4 + row] * y + m[2 * 4 + row] * z + m[3 * 4 + row];
  }
  const SceneViewport view =
      FitSceneViewport(image.width, image.height, stack.process.show_legend != 0.0f ? 320 : 0,
                       camera.aspect, stack.process.show_heights != 0.0f);
  return {static_cast<int>((clip[0] / clip[3] + 1.0f) * 0.5f * static_cast<float>(view.width)) + view.x,
          static_cast<int>((clip[1] / clip[3] + 1.0f) * 0.5f * static_cast<float>(view.height)) + view.y};
}

bool IsWhite(Rgb p) { return p.r == 255 && p.g == 255 && p.b == 255; }
bool IsDark(Rgb p) { return p.r < 70 && p.g < 70 && p.b < 70; }

// True when a dark pixel lies within `radius` pixels of the point.
bool DarkNear(const StepImage& image, WindowPoint p, int radius) {
  for (int y = p.y - radius; y <= p.y + radius; ++y) {
    for (int x = p.x - radius; x <= p.x + radius; ++x) {
      if (x >= 0 && y >= 0 && x < image.width && y < image.height && IsDark(PixelAt(image, x, y))) {
        return true;
      }
    }
  }
  return false;
}

TEST(Capture, PutsTheStructureWhereTheCameraSaysOnWhite) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  auto stack = MakeStack(10.0f, 10.0f, 101);
  AddSubstrate(*stack);  // grey, 0.5 thick
  // A red block in the middle third, 2 µm high.
  AddLayer(*stack, "Block", 1.0f, 0.0f, 0.0f, 1.0f, [](std::int32_t n, std::int32_t m) {
    return n >= 40 && n <= 60 && m >= 40 && m <= 60 ? 2.0f : 0.0f;
  });
  ProcessStep step;
  step.title = "Block";
  const StepImage image = harness.renderer->Capture(*stack, step, 7);
  test::MaybeWritePicture(image, "capture_block.png");
  const Camera& camera = harness.renderer->capture_state().camera;

  EXPECT_EQ(image.name, "007 Block");
  EXPECT_EQ(image.width, 1920);
  EXPECT_EQ(image.height, static_cast<int>(1920.0 / camera.aspect));
  ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
  // The camera was set up from the highest point of the structure.
  EXPECT_EQ(camera.eye[2], SetupCamera(10.0, 10.0, 2.5, 30.0).eye[2]);

  for (const WindowPoint corner : {WindowPoint{0, 0}, WindowPoint{1919, 0},
                                   WindowPoint{0, image.height - 1}, WindowPoint{1919, image.height - 1}}) {
    EXPECT_TRUE(IsWhite(PixelAt(image, corner.x, corner.y))) << corner.x << "," << corner.y;
  }
  // Grid node n sits at x = (n − 10) × spacing in window coordinates (margin of 10 nodes).
  const float s = stack->grid.spacing;
  auto at = [&](float n, float m, float z) {
    return Place(camera, *stack, image, (n - 10.0f) * s, (m - 10.0f) * s, z);
  };
  const Rgb block_top = PixelAt(image, at(50, 50, 2.5f).x, at(50, 50, 2.5f).y);
  EXPECT_GT(block_top.r, block_top.g + 80);
  EXPECT_GT(block_top.r, block_top.b + 80);
  const WindowPoint ground = at(25, 30, 0.5f);
  const Rgb substrate = PixelAt(image, ground.x, ground.y);
  EXPECT_LT(std::abs(substrate.r - substrate.b), 30) << "grey, not red";
  EXPECT_FALSE(IsWhite(substrate));
  // Beyond the back edge of the window there is only background.
  const WindowPoint beyond = at(50, 110, 0.5f);
  EXPECT_TRUE(IsWhite(PixelAt(image, beyond.x, std::min(beyond.y + 30, image.height - 1))));
  // The width text stands under the middle of the front edge.
  const WindowPoint front = at(60, 10, 0.0f);
  EXPECT_TRUE(DarkNear(image, {image.width / 2, front.y - 20}, 20));
}

TEST(Capture, LegendColumnHoldsTheLayerColoursAndFitsEveryRow) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  auto stack = MakeStack(10.0f, 10.0f, 21);
  stack->process.show_legend = 1.0f;
  AddSubstrate(*stack);
  const int layers = 60;
  for (int k = 1; k < layers; ++k) {
    const float alpha = k == 5 ? 0.5f : 1.0f;
    AddLayer(*stack, "Layer " + std::to_string(k), static_cast<float>(k % 3) * 0.5f,
             static_cast<float>(k % 5) * 0.25f, static_cast<float>(k % 7) / 6.0f, alpha,
             [](std::int32_t, std::int32_t) { return 0.01f; });
  }
  ProcessStep step;
  const StepImage image = harness.renderer->Capture(*stack, step, 1);
  test::MaybeWritePicture(image, "capture_legend.png");
  ASSERT_EQ(stack->LiveLayerCount(), layers);
  EXPECT_EQ(image.height, layers * 36);  // 60 rows of 36 pixels exceed 1920 / aspect
  int k = 0;
  for (const auto& layer : stack->layers) {
    const Rgb box = PixelAt(image, 36, k * 36 + 18);
    const float a = layer->alpha;
    // Blended onto the white background: an opaque layer shows its colour, a see-through
    // one a paler box.
    EXPECT_NEAR(box.r, 255.0f * (layer->color[0] * a + (1.0f - a)), 1.5f) << k;
    EXPECT_NEAR(box.g, 255.0f * (layer->color[1] * a + (1.0f - a)), 1.5f) << k;
    EXPECT_NEAR(box.b, 255.0f * (layer->color[2] * a + (1.0f - a)), 1.5f) << k;
    ++k;
  }
  // Names right of the boxes, the 3-D view right of the column.
  EXPECT_TRUE(DarkNear(image, {100, 36 * 3 + 12}, 10));
  for (int y = 0; y < image.height; y += 7) {
    EXPECT_TRUE(IsWhite(PixelAt(image, 300, y))) << y;
  }
}

TEST(Capture, LowCameraLabelsOnlyTheFrontRowOfMarkers) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  for (const float angle : {10.0f, 15.0f}) {
    auto stack = MakeStack(10.0f, 10.0f, 41);
    stack->process.show_heights = 1.0f;
    stack->process.camera_angle = angle;
    AddSubstrate(*stack);
    ProcessStep step;
    const StepImage image = harness.renderer->Capture(*stack, step, 1);
    const Camera& camera = harness.renderer->capture_state().camera;
    const GpuMarkers& markers = harness.renderer->capture_state().meshes.markers();
    ASSERT_EQ(stack->height_markers.count, 100);
    ASSERT_EQ(markers.points.size(), 100u);
    const MarkerVertex& front = markers.points[4];
    const MarkerVertex& back = markers.points[94];
    const WindowPoint f = Place(camera, *stack, image, front.position[0], front.position[1], front.position[2]);
    const WindowPoint b = Place(camera, *stack, image, back.position[0], back.position[1], back.position[2]);
    EXPECT_TRUE(DarkNear(image, f, 3)) << angle;
    EXPECT_EQ(DarkNear(image, b, 3), angle >= 15.0f) << angle;
    harness.renderer->ReleaseStack(*stack);
  }
}

}  // namespace
}  // namespace vorlen

namespace vorlen {
namespace {

// A stack with what the merged meshes must get right: flat runs broken by slopes, a
// trench, a see-through layer, a membrane over a sacrificial layer (its lower face lies on
// the sacrificial top and is left out) and a thin see-through film.
std::unique_ptr<LayerStack> MixedStack() {
  auto stack = MakeStack(10.0f, 8.0f, 161);
  stack->process.show_legend = 1.0f;
  stack->process.show_heights = 1.0f;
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

// A turned camera and another width, as `vorlen run --view --width` asks: a red post at the
// front edge's middle shows on the side the turn takes the front edge to.
TEST(Capture, PictureSettingsTurnTheCameraAndSetTheWidth) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  auto stack = MakeStack(10.0f, 10.0f, 81);
  AddSubstrate(*stack);
  AddLayer(*stack, "Post", 1.0f, 0.0f, 0.0f, 1.0f, [](std::int32_t n, std::int32_t m) {
    return n >= 35 && n <= 45 && m >= 8 && m <= 18 ? 1.5f : 0.0f;
  });
  ProcessStep step;
  step.title = "Post";
  struct Case {
    double azimuth;
    int side;  // -1 left of the picture's middle, 0 in the middle, 1 right
    bool low;  // in the lower half
  } const cases[] = {{0.0, 0, true}, {90.0, 1, false}, {180.0, 0, false}, {270.0, -1, false}};
  for (const Case& c : cases) {
    PictureSettings& picture = harness.renderer->capture_state().picture;
    picture.width = 640;
    picture.view = ViewState{c.azimuth, stack->process.camera_angle, 1.0};
    const StepImage image = harness.renderer->Capture(*stack, step, 1);
    test::MaybeWritePicture(image, "capture_post_" + std::to_string(static_cast<int>(c.azimuth)) + ".png");
    const Camera& camera = harness.renderer->capture_state().camera;
    ASSERT_EQ(image.width, 640);
    EXPECT_EQ(image.height, PictureHeight(640, camera.aspect, false, 2)) << c.azimuth;
    double sum_x = 0.0, sum_y = 0.0, count = 0.0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const Rgb p = PixelAt(image, x, y);
        if (p.r > 120 && p.g < 60 && p.b < 60) sum_x += x, sum_y += y, count += 1.0;
      }
    }
    ASSERT_GT(count, 20.0) << c.azimuth;
    const double dx = sum_x / count - image.width / 2.0;
    const double dy = sum_y / count - image.height / 2.0;
    const int side = std::abs(dx) < 0.1 * image.width ? 0 : (dx > 0 ? 1 : -1);
    EXPECT_EQ(side, c.side) << c.azimuth << ": " << dx;
    if (c.low) {
      EXPECT_LT(dy, 0.0) << c.azimuth;
    } else if (c.azimuth == 180.0) {
      EXPECT_GT(dy, 0.0);
    }
  }
  harness.renderer->ReleaseStack(*stack);
}

// The live view draws kept snapshots: an earlier step's structure after the stack has
// gone on, the same as the stack drew then, its meshes kept between frames, and a hidden
// layer left out.
TEST(Capture, DrawsAKeptSnapshotAsTheStackWasThen) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  auto stack = MakeStack(10.0f, 10.0f, 61);
  AddSubstrate(*stack);
  AddLayer(*stack, "Block", 1.0f, 0.0f, 0.0f, 1.0f, [](std::int32_t n, std::int32_t m) {
    return n >= 20 && n <= 40 && m >= 20 && m <= 40 ? 1.5f : 0.0f;
  });
  const StructureSnapshot before = TakeSnapshot(*stack, 2, "Block");
  const ViewOptions view = ViewOptionsOf(stack->process);
  const CameraParams camera = ViewCameraParams(10.0, 10.0, 2.0, 30.0, ViewState{30.0, 45.0, 1.0});
  const StepImage then = harness.renderer->Draw(*stack, camera, view, 400, 300);
  ASSERT_EQ(then.width, 400);
  ASSERT_EQ(then.height, 300);

  AddLayer(*stack, "Cover", 0.0f, 0.0f, 1.0f, 1.0f, [](std::int32_t, std::int32_t) { return 0.3f; });
  const auto count = [](const StepImage& image, auto&& test_pixel) {
    int n = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) n += test_pixel(PixelAt(image, x, y));
    }
    return n;
  };
  const auto blue = [](Rgb p) { return p.b > 120 && p.r < 60 && p.g < 60; };
  const auto red = [](Rgb p) { return p.r > 120 && p.g < 60 && p.b < 60; };
  EXPECT_GT(count(harness.renderer->Draw(*stack, camera, view, 400, 300), blue), 1000);

  const StepImage again = harness.renderer->Draw(before, camera, view, 400, 300);
  EXPECT_EQ(again.name, "Block");
  EXPECT_EQ(count(again, blue), 0);
  EXPECT_GT(count(again, red), 500);
  EXPECT_TRUE(again.pixels == then.pixels);
  harness.renderer->Draw(before, camera, view, 400, 300);
  EXPECT_EQ(harness.renderer->last_timings().mesh.rebuilt, 0);

  ViewOptions hidden = view;
  hidden.hidden_slots.insert(before.layers[1].slot);
  EXPECT_EQ(count(harness.renderer->Draw(before, camera, hidden, 400, 300), red), 0);
  harness.renderer->ReleaseStack(*stack);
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
        sacrificial.top.Mutable() = sacrificial.bottom;
        RecomputeCover(*stack);
        stack->FinishStep();  // the emptied layer goes, as at the end of a step
      }
    }
    full.renderer->MakeCurrent();
    const StepImage reference = full.renderer->Capture(*full_stack, step, 1);
    const std::int64_t full_triangles = full.renderer->last_timings().mesh.triangles;
    full.renderer->Release();
    merged.renderer->MakeCurrent();
    const StepImage picture = merged.renderer->Capture(*merged_stack, step, 1);
    const std::int64_t merged_triangles = merged.renderer->last_timings().mesh.triangles;
    merged.renderer->Release();
    test::MaybeWritePicture(reference, "mixed_full_" + std::to_string(round) + ".png");
    test::MaybeWritePicture(picture, "mixed_merged_" + std::to_string(round) + ".png");

    ASSERT_EQ(picture.width, reference.width);
    ASSERT_EQ(picture.height, reference.height);
    EXPECT_EQ(merged_stack->LiveLayerCount(), full_stack->LiveLayerCount());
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
