// The point of the structure under a pixel of a live frame or a stored picture: the
// window's centre line under the centre column, points that follow the pixel, a raised
// block seen where it stands, and pixels that show no structure.

#include "shell/live_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "section/snapshot_fixture.h"
#include "shell/view_navigation.h"

namespace vorlen {
namespace {

using testing::LayerOf;
using testing::NodeField;

// A 20 x 10 um window: substrate to 1 um and a block up to 3 um over 14 < x < 18.
StructureSnapshot Block() {
  StructureSnapshot s;
  s.grid = testing::WindowGrid(20.0f, 10.0f, 201);
  auto z = [](float v) { return [v](float, float) { return v; }; };
  auto block = [](float x, float) { return x > 14.0f && x < 18.0f ? 3.0f : 1.0f; };
  s.layers.push_back(LayerOf(0, NodeField(s.grid, z(0.0f)), NodeField(s.grid, z(1.0f)), "SUB", 0.5f, 0.5f, 0.5f));
  s.layers.push_back(LayerOf(1, NodeField(s.grid, z(1.0f)), NodeField(s.grid, block), "OX", 0.9f, 0.2f, 0.2f));
  auto cover = std::make_shared<GridArray<CoverCell>>(static_cast<std::size_t>(s.grid.NodeCount()), CoverCell{});
  for (std::size_t i = 0; i < cover->size(); ++i) (*cover)[i].height = (*s.layers[1].top)[i];
  s.cover = cover;
  return s;
}

LiveViewOptions Options() {
  LiveViewOptions o;
  o.camera_angle = 30.0;
  o.window_dx = 20.0;
  o.window_dy = 10.0;
  return o;
}

#if VORLEN_HAVE_RENDER
TEST(LivePick, FollowsThePixelOverTheStructure) {
  const StructureSnapshot s = Block();
  const double spacing = s.grid.spacing;
  ViewState top = DefaultViewState(30.0);
  top.elevation = 90.0;
  // Seen from straight above, the frame's centre column shows the window's centre line
  // (the bands kept for text shift the picture up or down a little).
  const auto centre = PickStructurePoint(s, Options(), top, 800, 600, 1.0, 399.5, 299.5);
  ASSERT_TRUE(centre.has_value());
  EXPECT_NEAR(centre->x, 10.0, 2 * spacing);
  EXPECT_GT(centre->y, 3.0);
  EXPECT_LT(centre->y, 7.0);
  // To the right on the frame is farther along x, up is farther along y.
  const auto right = PickStructurePoint(s, Options(), top, 800, 600, 1.0, 500, 299.5);
  const auto up = PickStructurePoint(s, Options(), top, 800, 600, 1.0, 399.5, 250);
  ASSERT_TRUE(right && up);
  EXPECT_GT(right->x, centre->x + 1.0);
  EXPECT_NEAR(right->y, centre->y, 2 * spacing);
  EXPECT_GT(up->y, centre->y + 0.5);

  // The file's view: the centre column of the frame is the window's centre line, and a
  // pixel above the window's far edge shows the sky.
  const ViewState file = DefaultViewState(30.0);
  const auto ahead = PickStructurePoint(s, Options(), file, 800, 600, 1.0, 399.5, 299.5);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_NEAR(ahead->x, 10.0, 2 * spacing);
  EXPECT_FALSE(PickStructurePoint(s, Options(), file, 800, 600, 1.0, 399.5, 2).has_value());
  // Beside the structure there is nothing either.
  EXPECT_FALSE(PickStructurePoint(s, Options(), top, 800, 600, 1.0, 2, 299.5).has_value());
}

TEST(LivePick, ABlockIsHitOnItsTopOrItsNearWall) {
  const StructureSnapshot s = Block();
  ViewState top = DefaultViewState(30.0);
  top.elevation = 90.0;
  // Every pixel across the frame's middle row that lands in 14 < x < 18 hits the block's
  // top, and the points keep their order along x.
  double last = -1.0;
  for (int px = 0; px < 800; px += 20) {
    const auto p = PickStructurePoint(s, Options(), top, 800, 600, 1.0, px, 299.5);
    if (!p) continue;
    EXPECT_GT(p->x, last);
    last = p->x;
  }
  const ViewState file = DefaultViewState(30.0);
  // From the side, a ray that passes over the field to the block's front wall stops at it.
  bool wall = false;
  for (int py = 0; py < 600; py += 5) {
    const auto p = PickStructurePoint(s, Options(), file, 800, 600, 1.0, 640, py);
    if (p && p->x > 13.9 && p->x < 18.1) wall = true;
  }
  EXPECT_TRUE(wall);
}

TEST(LivePick, StoredPicturesArePickedWithTheFilesCamera) {
  const StructureSnapshot s = Block();
  // The file's camera looks at the window's centre line from its front edge: the picture's
  // centre column shows it, lower rows lie nearer the front, and the sky shows nothing.
  const auto middle = PickPicturePoint(s, Options(), 1920, 760, 959.5, 380);
  const auto lower = PickPicturePoint(s, Options(), 1920, 760, 959.5, 500);
  ASSERT_TRUE(middle && lower);
  EXPECT_NEAR(middle->x, 10.0, 2 * s.grid.spacing);
  EXPECT_LT(lower->y, middle->y);
  EXPECT_FALSE(PickPicturePoint(s, Options(), 1920, 760, 959.5, 1).has_value());
  EXPECT_FALSE(PickPicturePoint(s, Options(), 0, 0, 0, 0).has_value());
}
#endif

TEST(LivePick, NothingToPickWithoutAStructureOrAFrame) {
  const StructureSnapshot empty;
  EXPECT_FALSE(PickStructurePoint(empty, Options(), DefaultViewState(30.0), 800, 600, 1.0, 400, 300));
  EXPECT_FALSE(PickStructurePoint(Block(), Options(), DefaultViewState(30.0), 0, 0, 1.0, 0, 0));
}

}  // namespace
}  // namespace vorlen
