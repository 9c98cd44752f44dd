// The live view's own renderer on a small structure: frames of the size asked for, drawn
// from the camera and with the layers the request names. Needs a GL context; skips
// without one.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "section/snapshot_fixture.h"
#include "shell/live_frame_drawer.h"

namespace vorlen {
namespace {

using testing::LayerOf;
using testing::NodeField;

// A 20 x 10 um window: a grey substrate to 1 um and a red block on its left half.
std::shared_ptr<const StructureSnapshot> Block() {
  auto s = std::make_shared<StructureSnapshot>();
  s->grid = testing::WindowGrid(20.0f, 10.0f, 121);
  s->step_number = 2;
  const Grid& g = s->grid;
  const auto zero = NodeField(g, [](float, float) { return 0.0f; });
  const auto one = NodeField(g, [](float, float) { return 1.0f; });
  const auto block = NodeField(g, [](float x, float) { return x < 10.0f ? 3.0f : 1.0f; });
  s->layers.push_back(LayerOf(0, zero, one, "substrate", 0.6f, 0.6f, 0.6f));
  s->layers.push_back(LayerOf(1, one, block, "poly", 0.9f, 0.1f, 0.1f));
  s->slot_count = 2;
  auto cover = std::make_shared<GridArray<CoverCell>>(static_cast<std::size_t>(g.NodeCount()),
                                                       CoverCell{});
  for (std::size_t i = 0; i < cover->size(); ++i) {
    (*cover)[i].layer = block[i] > 1.0f ? 1 : 0;
    (*cover)[i].height = std::max(1.0f, block[i]);
  }
  s->cover = cover;
  s->substrate_thickness = 1.0f;
  return s;
}

// Pixels that are clearly red (blue, green, red, alpha bytes).
int RedPixels(const StepImage& image) {
  int count = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    if (image.pixels[i + 2] > 120 && image.pixels[i + 1] < 80 && image.pixels[i] < 80) ++count;
  }
  return count;
}

// Where the red pixels lie across the frame, as a fraction of its width.
double RedCentreX(const StepImage& image) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
      if (image.pixels[i + 2] > 120 && image.pixels[i + 1] < 80 && image.pixels[i] < 80) {
        sum += x;
        ++count;
      }
    }
  }
  return count > 0 ? sum / count / image.width : -1.0;
}

TEST(LiveDrawer, DrawsTheStructureFromTheCameraWithTheLayersAsked) {
  // The renderer looks for its shaders in the working directory first.
  std::filesystem::current_path(std::filesystem::path(VORLEN_SOURCE_DIR) / "data");
  const FrameDrawer draw = MakeLiveFrameDrawerFactory()();
  if (!draw) GTEST_SKIP() << "no GL context";
  FrameRequest request;
  request.snapshot = Block();
  request.options.camera_angle = 30.0;
  request.options.window_dx = 20.0;
  request.options.window_dy = 10.0;
  request.view = DefaultViewState(30.0);
  request.width = 600;
  request.height = 300;
  const StepImage front = draw(request);
  ASSERT_EQ(front.width, 600);
  ASSERT_EQ(front.height, 300);
  ASSERT_GT(RedPixels(front), 1000);
  // From the front the block stands on the left; half a turn puts it on the right.
  EXPECT_LT(RedCentreX(front), 0.5);
  request.view.azimuth = 180.0;
  const StepImage back = draw(request);
  EXPECT_GT(RedCentreX(back), 0.5);
  // A hidden layer is not drawn.
  request.options.hidden_slots = {1};
  EXPECT_EQ(RedPixels(draw(request)), 0);
  // Any size, as the render area asks.
  request.width = 123;
  request.height = 77;
  const StepImage small = draw(request);
  EXPECT_EQ(small.width, 123);
  EXPECT_EQ(small.height, 77);
}

}  // namespace
}  // namespace vorlen
