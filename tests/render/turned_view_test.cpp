// Views other than the process file's camera: a zoomed or panned structure fills the frame
// up to its edges, height labels are thinned to those that don't overlap, the text keeps
// its size when the structure is drawn coarser, and a structure no camera can frame (sizes
// beyond float precision) gives a picture that says so instead of undefined conversions.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/camera.h"
#include "render/scene.h"
#include "render_fixture.h"

namespace vorlen {
namespace {

using test::AddLayer;
using test::AddSubstrate;
using test::MakeStack;
using test::PixelAt;
using test::RenderHarness;
using test::Rgb;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SceneLayout, PixelCountsOfAnyAspectAreHeldInRange) {
  struct Case {
    double v;
    std::int32_t pixels;
  } const cases[] = {
      {768.9, 768}, {0.0, 0}, {-5.0, 0}, {kNan, 0}, {kInf, kMaxPixels}, {-kInf, 0}, {3e38, kMaxPixels},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncatedPixels(c.v), c.pixels) << c.v;
  // A camera that cannot draw: the picture still gets a sane height, the viewport is empty
  // or inside the frame, never a value from an undefined conversion.
  for (const double aspect : {kNan, kInf, 0.0, -1.0, 1e-300, 1e300}) {
    const int height = PictureHeight(1920, aspect, true, 3);
    EXPECT_GE(height, 108) << aspect;
    EXPECT_LE(height, kMaxPixels) << aspect;
    for (const bool heights : {false, true}) {
      const SceneViewport v = FitSceneViewport(1920, 885, 320, aspect, heights);
      EXPECT_GE(v.height, 0) << aspect;
      EXPECT_LE(v.height, kMaxPixels) << aspect;
      EXPECT_GE(v.width, 0) << aspect;
      EXPECT_LE(v.width, 1920) << aspect;
    }
  }
}

TEST(SceneLayout, TextBandsAndLegendFollowTheTextScale) {
  ViewOptions view;
  view.show_legend = true;
  EXPECT_EQ(LegendColumnWidth(view, 1920), 320);
  EXPECT_EQ(LegendColumnWidth(view, 400), 320);  // the pictures' own: as specified
  view.text_scale = 0.5f;
  EXPECT_EQ(LegendColumnWidth(view, 1920), 160);
  view.text_scale = 1.0f;
  view.fill_frame = true;
  EXPECT_EQ(LegendColumnWidth(view, 400), 200);  // a filled frame keeps half for the structure
  view.show_legend = false;
  EXPECT_EQ(LegendColumnWidth(view, 400), 0);
  // The bands under and over the 3-D picture shrink with the text.
  const SceneViewport full = FitSceneViewport(1000, 500, 0, 2.0, true, 1.0f);
  const SceneViewport half = FitSceneViewport(1000, 500, 0, 2.0, true, 0.5f);
  EXPECT_EQ(full.y, 48);
  EXPECT_EQ(full.height, 500 - 48 - 40);
  EXPECT_EQ(half.y, 24);
  EXPECT_EQ(half.height, 500 - 24 - 20);
}

TEST(SceneLayout, AFilledFrameKeepsWhatTheFittedViewportShowedInPlace) {
  const Camera camera = SetupCamera(10.0, 10.0, 1.0, 30.0);
  const SceneViewport fitted{320, 60, 1200, 554};
  const Matrix4 filled = FrameFillingTransform(camera.transform, fitted, 1920, 885);
  // Any scene point lands on the same pixel through the fitted viewport and through the
  // whole frame with the carried-over transform.
  const float points[][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 1}, {5, 5, 0.5f}, {-20, 3, 0}};
  for (const auto& p : points) {
    const auto project = [&](const Matrix4& m, const SceneViewport& v, int axis) {
      float c[4];
      for (int row = 0; row < 4; ++row) {
        c[row] = m[static_cast<std::size_t>(row)] * p[0] + m[static_cast<std::size_t>(4 + row)] * p[1] +
                 m[static_cast<std::size_t>(8 + row)] * p[2] + m[static_cast<std::size_t>(12 + row)];
      }
      const float ndc = c[axis] / c[3];
      return axis == 0 ? (ndc + 1.0f) * 0.5f * static_cast<float>(v.width) + static_cast<float>(v.x)
                       : (ndc + 1.0f) * 0.5f * static_cast<float>(v.height) + static_cast<float>(v.y);
    };
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_NEAR(project(filled, {0, 0, 1920, 885}, axis), project(camera.transform, fitted, axis), 0.05)
          << p[0] << "," << p[1] << "," << p[2] << " axis " << axis;
    }
  }
}

TEST(SceneLayout, LabelsThatWouldOverlapANearerOneAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<LabelBox> labels;
    std::vector<std::size_t> kept;
  } const cases[] = {
      {"apart", {{0, 0, 10, 10, 5}, {20, 0, 30, 10, 6}}, {0, 1}},
      {"overlapping: the nearer stays", {{0, 0, 10, 10, 6}, {5, 5, 15, 15, 5}}, {1}},
      {"within the gap", {{0, 0, 10, 10, 5}, {11, 0, 21, 10, 6}}, {0}},
      {"same depth: the first stays", {{0, 0, 10, 10, 5}, {5, 0, 15, 10, 5}}, {0}},
      // b is dropped for a, so c (overlapping only b) is shown.
      {"a chain", {{0, 0, 10, 10, 1}, {8, 0, 18, 10, 2}, {16, 0, 26, 10, 3}}, {0, 2}},
      {"a pile on one spot", {{0, 0, 10, 10, 3}, {0, 0, 10, 10, 1}, {1, 1, 11, 11, 2}}, {1}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(NonOverlappingLabels(c.labels, 2.0f), c.kept) << c.name;
}

bool IsWhite(Rgb p) { return p.r == 255 && p.g == 255 && p.b == 255; }
bool IsRed(Rgb p) { return p.r > 120 && p.g < 80 && p.b < 80; }

// A red slab over the whole window, so that any part of the structure in view is red.
std::unique_ptr<LayerStack> RedSlab() {
  auto stack = MakeStack(10.0f, 10.0f, 41);
  stack->process.show_legend = 1.0f;
  AddSubstrate(*stack);
  AddLayer(*stack, "Slab", 1.0f, 0.0f, 0.0f, 1.0f, [](std::int32_t, std::int32_t) { return 0.5f; });
  return stack;
}

TEST(TurnedView, ZoomedInTheStructureFillsTheFrameToItsEdges) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  auto stack = RedSlab();
  ProcessStep step;
  step.title = "Slab";
  const double angle = stack->process.camera_angle;
  // From in front and turned, zoomed in: seen from above the slab covers the whole frame.
  for (const ViewState view : {ViewState{0.0, 70.0, 4.0}, ViewState{200.0, 60.0, 4.0}}) {
    PictureSettings& picture = harness.renderer->capture_state().picture;
    picture.width = 640;
    picture.view = view;
    const StepImage image = harness.renderer->Capture(*stack, step, 1);
    test::MaybeWritePicture(image, "turned_zoomed_" + std::to_string(static_cast<int>(view.azimuth)) + ".png");
    // Along every edge of the frame right of the legend column: structure, no white band.
    int white = 0, edge = 0;
    for (int x = kLegendWidth; x < image.width; ++x) {
      for (const int y : {0, image.height - 1}) white += IsWhite(PixelAt(image, x, y)), ++edge;
    }
    for (int y = 0; y < image.height; ++y) white += IsWhite(PixelAt(image, image.width - 1, y)), ++edge;
    EXPECT_EQ(white, 0) << view.azimuth << ": " << white << " of " << edge << " edge pixels white";
    // And under the legend's rows the slab shows through beside them.
    EXPECT_TRUE(IsRed(PixelAt(image, kLegendWidth - 5, image.height - 5))) << view.azimuth;
  }
  (void)angle;
  harness.renderer->ReleaseStack(*stack);
}

TEST(TurnedView, TheFilesCameraThroughAViewKeepsThePictureAndTurnedOnesThinTheLabels) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  auto stack = RedSlab();
  stack->process.show_heights = 1.0f;
  ProcessStep step;
  step.title = "Slab";
  PictureSettings& picture = harness.renderer->capture_state().picture;
  picture.width = 640;
  picture.view.reset();
  const StepImage plain = harness.renderer->Capture(*stack, step, 1);
  picture.view = ViewState{0.0, stack->process.camera_angle, 1.0};
  const StepImage same = harness.renderer->Capture(*stack, step, 1);
  EXPECT_EQ(same.pixels, plain.pixels);

  // From low and turned the 10 × 10 markers' labels pile up; thinned, far fewer are
  // drawn (and some are), so far fewer pixels are black.
  const StructureSnapshot snapshot = TakeSnapshot(*stack, 1, "Slab");
  ViewOptions view = ViewOptionsOf(stack->process);
  const CameraParams camera = ViewCameraParams(10.0, 10.0, 0.55, 30.0, ViewState{60.0, 16.0, 1.0});
  const auto black_pixels = [](const StepImage& image) {
    int black = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = kLegendWidth; x < image.width; ++x) {
        const Rgb p = PixelAt(image, x, y);
        black += p.r < 40 && p.g < 40 && p.b < 40;
      }
    }
    return black;
  };
  view.fill_frame = false;
  const int piled = black_pixels(harness.renderer->Draw(snapshot, camera, view, 800, 500));
  view.fill_frame = true;
  const StepImage thinned = harness.renderer->Draw(snapshot, camera, view, 800, 500);
  test::MaybeWritePicture(thinned, "turned_labels.png");
  const int kept = black_pixels(thinned);
  EXPECT_GT(kept, 300);
  EXPECT_LT(kept, piled * 2 / 3) << "piled " << piled;
  harness.renderer->ReleaseStack(*stack);
}

TEST(TurnedView, CoarseFramesKeepTheTextAndLegendOfTheFullOne) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  auto stack = RedSlab();
  const StructureSnapshot snapshot = TakeSnapshot(*stack, 1, "Slab");
  ViewOptions view = ViewOptionsOf(stack->process);
  view.fill_frame = true;
  const CameraParams camera = ViewCameraParams(10.0, 10.0, 0.55, 30.0, ViewState{40.0, 45.0, 1.0});
  const int width = 600, height = 400;
  const StepImage full = harness.renderer->Draw(snapshot, camera, view, width, height, 1.0);
  const StepImage coarse = harness.renderer->Draw(snapshot, camera, view, width, height, 0.25);
  ASSERT_EQ(coarse.width, width);
  ASSERT_EQ(coarse.height, height);
  // The legend column (boxes and names) is the same pixel for pixel: its text is drawn
  // at the frame's size, not stretched from the coarse frame.
  int differing = 0, red = 0;
  for (int y = 0; y < 2 * kLegendRow; ++y) {
    for (int x = 0; x < kLegendWidth; ++x) {
      const Rgb a = PixelAt(full, x, y), b = PixelAt(coarse, x, y);
      differing += a.r != b.r || a.g != b.g || a.b != b.b;
      red += IsRed(a) && x < 72;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(red, 30 * 30);  // the slab's box is there

  // Half the text scale: the legend's box is half as wide.
  view.text_scale = 0.5f;
  const StepImage small = harness.renderer->Draw(snapshot, camera, view, width, height, 1.0);
  int box_right = -1;
  for (int x = 0; x < 200; ++x) {
    if (IsRed(PixelAt(small, x, kLegendRow * 3 / 4))) box_right = x;
  }
  EXPECT_EQ(box_right, 35);
  harness.renderer->ReleaseStack(*stack);
}

TEST(TurnedView, AStructureBeyondWhatAPictureCanFrameSaysSo) {
  RenderHarness harness;
  SKIP_WITHOUT_GL(harness);
  struct Case {
    const char* name;
    float dx;
    float thickness;
  } const cases[] = {{"a window of 1e-30 um", 1e-30f, 1e-31f}, {"a layer 3e35 um thick", 40.0f, 3e35f}};
  for (const Case& c : cases) {
    auto stack = MakeStack(c.dx, c.dx * 0.5f, 21);
    stack->process.show_legend = 1.0f;
    stack->process.show_heights = 1.0f;
    AddSubstrate(*stack);
    const float t = c.thickness;
    AddLayer(*stack, "Thick", 1.0f, 0.0f, 0.0f, 1.0f, [t](std::int32_t, std::int32_t) { return t; });
    ProcessStep step;
    step.title = "Thick";
    for (const bool turned : {false, true}) {
      harness.sink->Clear();
      PictureSettings& picture = harness.renderer->capture_state().picture;
      picture.width = 640;
      if (turned) {
        picture.view = ViewState{30.0, 50.0, 2.0};
      } else {
        picture.view.reset();
      }
      const StepImage image = harness.renderer->Capture(*stack, step, 7);
      EXPECT_FALSE(CameraCanDraw(harness.renderer->capture_state().camera)) << c.name;
      ASSERT_EQ(image.width, 640) << c.name;
      EXPECT_GT(image.height, 0) << c.name;
      EXPECT_LE(image.height, 640 * 5) << c.name;
      const std::vector<std::string> lines = harness.sink->Lines();
      ASSERT_FALSE(lines.empty()) << c.name;
      EXPECT_NE(lines.back().find("WARNING: the structure of step 7 cannot be drawn"), std::string::npos)
          << lines.back();
      // The message is in the picture: black text right of the legend.
      int black = 0;
      for (int y = 0; y < image.height; ++y) {
        for (int x = kLegendWidth; x < image.width; ++x) {
          const Rgb p = PixelAt(image, x, y);
          black += p.r < 40 && p.g < 40 && p.b < 40;
        }
      }
      EXPECT_GT(black, 200) << c.name;
      test::MaybeWritePicture(image, std::string("undrawable_") + (turned ? "turned" : "plain") + ".png");
    }
    harness.renderer->ReleaseStack(*stack);
  }
}

}  // namespace
}  // namespace vorlen
