// The live view's gestures and its frame thread, without a window.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <cmath>
#include <numbers>

#include "shell/frame_worker.h"
#include "shell/live_camera.h"
#include "shell/view_navigation.h"

namespace vorlen {
namespace {

TEST(ViewNavigation, OrbitTurnsAndKeepsTheElevationWithinRange) {
  const ViewState start = DefaultViewState(30.0);
  EXPECT_TRUE(IsDefaultView(start, 30.0));
  struct Case {
    double dx, dy, azimuth, elevation;
  };
  const Case cases[] = {
      {25.0, 0.0, 10.0, 30.0},   // horizontal motion turns only
      {0.0, 50.0, 0.0, 50.0},    // vertical motion changes the elevation only
      {0.0, 500.0, 0.0, 90.0},   // straight down at most
      {0.0, -500.0, 0.0, 0.0},   // the horizon at least
      {900.0, 0.0, 0.0, 30.0},   // a full turn comes back (360 degrees)
      {-475.0, 0.0, 170.0, 30.0},  // -190 degrees is +170
  };
  for (const Case& c : cases) {
    const ViewState v = Orbit(start, c.dx, c.dy);
    EXPECT_NEAR(v.azimuth, c.azimuth, 1e-9) << c.dx << "," << c.dy;
    EXPECT_NEAR(v.elevation, c.elevation, 1e-9) << c.dx << "," << c.dy;
    EXPECT_EQ(v.zoom, 1.0);
  }
  EXPECT_FALSE(IsDefaultView(Orbit(start, 1.0, 0.0), 30.0));
}

TEST(ViewNavigation, ZoomKeepsThePointUnderTheCursor) {
  const int w = 1200, h = 480;
  const double aspect = static_cast<double>(w) / h;
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{
           {600, 240}, {0, 0}, {1200, 480}, {300, 100}, {1000, 400}}) {
    ViewState v = DefaultViewState(30.0);
    v = Pan(v, 40, -20, w, h);
    const double u = 2.0 * x / w - 1.0, t = 1.0 - 2.0 * y / h;
    // The point under the cursor, in pan units, before and after.
    const double right0 = v.pan_right + u / v.zoom;
    const double up0 = v.pan_up + t / (v.zoom * aspect);
    const ViewState z = ZoomAt(v, 2.5, x, y, w, h);
    EXPECT_DOUBLE_EQ(z.zoom, v.zoom * 2.5);
    EXPECT_NEAR(z.pan_right + u / z.zoom, right0, 1e-12);
    EXPECT_NEAR(z.pan_up + t / (z.zoom * aspect), up0, 1e-12);
  }
  // At the centre the zoom moves nothing.
  const ViewState c = ZoomAt(DefaultViewState(30.0), 2.0, 600, 240, w, h);
  EXPECT_EQ(c.pan_right, 0.0);
  EXPECT_EQ(c.pan_up, 0.0);
  // One notch in and one out come back; the zoom is bounded.
  EXPECT_NEAR(WheelZoomFactor(120) * WheelZoomFactor(-120), 1.0, 1e-12);
  EXPECT_LE(ZoomAt(DefaultViewState(30.0), 1e9, 0, 0, w, h).zoom, 200.0);
  EXPECT_GE(ZoomAt(DefaultViewState(30.0), 1e-9, 0, 0, w, h).zoom, 0.05);
}

TEST(ViewNavigation, PanFollowsTheCursorAndReturns) {
  const ViewState start = ZoomAt(DefaultViewState(45.0), 2.0, 600, 240, 1200, 480);
  const ViewState moved = Pan(start, 120, 48, 1200, 480);
  // Dragging right moves the looked-at point left: the structure follows the cursor.
  EXPECT_LT(moved.pan_right, start.pan_right);
  EXPECT_GT(moved.pan_up, start.pan_up);
  // A tenth of the width at zoom 2 is a tenth of a default half width.
  EXPECT_NEAR(start.pan_right - moved.pan_right, 0.1, 1e-12);
  const ViewState back = Pan(moved, -120, -48, 1200, 480);
  EXPECT_NEAR(back.pan_right, start.pan_right, 1e-12);
  EXPECT_NEAR(back.pan_up, start.pan_up, 1e-12);
  EXPECT_EQ(Pan(start, 10, 10, 0, 0).pan_right, start.pan_right);  // no size, no motion
}

// One meaning of the elevation: the pictures' camera of a view (`--view`) and the live
// view's camera of the same view raise the line of sight alike, for any file angle, and
// hold values beyond 0 … 90 to the ends.
TEST(LiveCamera, ThePicturesAndTheLiveViewRaiseTheLineOfSightAlike) {
  const double s = 40, d = 20, z = 3;
  struct Case {
    double file_angle, elevation, expect_as;  // expect_as: the elevation it must equal
  };
  const Case cases[] = {
      {30, 0, 0},   {30, 10, 10}, {30, 30, 30}, {30, 60, 60}, {30, 90, 90},
      {10, 45, 45}, {60, 45, 45}, {0, 20, 20},  {89, 89, 89}, {30, -5, 0},
      {30, 120, 90},
  };
  for (const Case& c : cases) {
    // A turn sends the pictures through the turned camera, not the file's.
    ViewState view = DefaultViewState(c.file_angle);
    view.azimuth = 25;
    view.elevation = c.elevation;
    ViewState same = view;
    same.elevation = c.expect_as;
    const double picture = ViewCameraParams(s, d, z, c.file_angle, view).elevation;
    const double live = LiveCameraParams(s, d, z, c.file_angle, view, 1200, 480).elevation;
    EXPECT_DOUBLE_EQ(picture, live) << c.file_angle << " " << c.elevation;
    EXPECT_DOUBLE_EQ(picture, ViewCameraParams(s, d, z, c.file_angle, same).elevation)
        << c.file_angle << " " << c.elevation;
  }
  // The file's angle is the file's own line of sight; the ends are themselves.
  for (const double angle : {10.0, 30.0, 60.0}) {
    const double file = DefaultCameraParams(s, d, z, angle).elevation;
    ViewState view = DefaultViewState(angle);
    EXPECT_TRUE(IsDefaultView(view, angle));
    view.azimuth = 25;
    EXPECT_DOUBLE_EQ(ViewCameraParams(s, d, z, angle, view).elevation, file) << angle;
    view.elevation = 90;
    EXPECT_DOUBLE_EQ(ViewCameraParams(s, d, z, angle, view).elevation, 90.0) << angle;
  }
}

TEST(LiveCamera, TheDefaultViewIsTheFilesCameraAndGesturesMoveItAsSeen) {
  const double s = 40, d = 20, z = 3, angle = 30;
  const CameraParams file = DefaultCameraParams(s, d, z, angle);
  const int w = 1200;
  const int h = static_cast<int>(std::lround(w / file.aspect));
  const double area = static_cast<double>(w) / h;
  const CameraParams same = LiveCameraParams(s, d, z, angle, DefaultViewState(angle), w, h);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(same.target[k], file.target[k]);
  EXPECT_DOUBLE_EQ(same.distance, file.distance);
  EXPECT_DOUBLE_EQ(same.elevation, file.elevation);
  EXPECT_DOUBLE_EQ(same.aspect, area);
  EXPECT_NEAR(same.field_of_view, file.field_of_view, 0.1);

  // Half a turn puts the looked-at point on the far side of the window's centre.
  ViewState turned = DefaultViewState(angle);
  turned.azimuth = 180;
  const CameraParams back = LiveCameraParams(s, d, z, angle, turned, w, h);
  EXPECT_NEAR(back.target[0], s - file.target[0], 1e-4);
  EXPECT_NEAR(back.target[1], d - file.target[1], 1e-4);
  EXPECT_EQ(back.azimuth, 180.0);

  // Zoom 2 halves the field; straight down is 90 degrees; the horizon 0.
  ViewState zoomed = DefaultViewState(angle);
  zoomed.zoom = 2;
  const CameraParams near = LiveCameraParams(s, d, z, angle, zoomed, w, h);
  EXPECT_NEAR(std::tan(near.field_of_view * std::numbers::pi / 360), std::tan(same.field_of_view * std::numbers::pi / 360) / 2,
              1e-9);
  ViewState top = DefaultViewState(angle);
  top.elevation = 90;
  EXPECT_NEAR(LiveCameraParams(s, d, z, angle, top, w, h).elevation, 90.0, 1e-9);
  top.elevation = 0;
  EXPECT_NEAR(LiveCameraParams(s, d, z, angle, top, w, h).elevation, 0.0, 1e-9);

  // A narrower area keeps the window across: the same horizontal extent at the target.
  const CameraParams square = LiveCameraParams(s, d, z, angle, DefaultViewState(angle), h, h);
  EXPECT_NEAR(std::tan(square.field_of_view * std::numbers::pi / 360) * square.aspect,
              std::tan(same.field_of_view * std::numbers::pi / 360) * same.aspect, 1e-6);

  // A shift moves the looked-at point across the picture, not along the line of sight.
  ViewState shifted = DefaultViewState(angle);
  shifted.pan_right = 0.5;
  const CameraParams right = LiveCameraParams(s, d, z, angle, shifted, w, h);
  EXPECT_GT(right.target[0], same.target[0]);
  EXPECT_NEAR(right.target[1], same.target[1], 1e-4);
  EXPECT_NEAR(right.target[2], same.target[2], 1e-4);
}

// A drawer whose first frame waits until the test lets it go.
struct GatedDrawer {
  std::mutex mutex;
  std::condition_variable cv;
  bool first_started = false;
  bool released = false;
  std::vector<std::uint64_t> drawn;
};

FrameRequest RequestNumber(std::uint64_t id) {
  FrameRequest r;
  r.snapshot = std::make_shared<StructureSnapshot>();
  r.width = 4;
  r.height = 2;
  r.id = id;
  return r;
}

TEST(FrameWorker, OnlyTheNewestRequestIsDrawnAfterASlowFrame) {
  GatedDrawer gate;
  std::mutex results_mutex;
  std::condition_variable results_cv;
  std::vector<FrameResult> results;
  {
    FrameWorker worker(
        [&gate]() -> FrameDrawer {
          return [&gate](const FrameRequest& r) {
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.drawn.push_back(r.id);
            if (r.id == 1) {
              gate.first_started = true;
              gate.cv.notify_all();
              gate.cv.wait(lock, [&] { return gate.released; });
            }
            StepImage image;
            image.width = r.width;
            image.height = r.height;
            image.pixels.assign(static_cast<std::size_t>(r.width * r.height * 4), 7);
            return image;
          };
        },
        [&](FrameResult result) {
          std::lock_guard<std::mutex> lock(results_mutex);
          results.push_back(std::move(result));
          results_cv.notify_all();
        });
    worker.Request(RequestNumber(1));
    {
      std::unique_lock<std::mutex> lock(gate.mutex);
      gate.cv.wait(lock, [&] { return gate.first_started; });
    }
    // Requests made while a frame is drawn return at once and replace each other.
    for (std::uint64_t id = 2; id <= 30; ++id) worker.Request(RequestNumber(id));
    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      gate.released = true;
    }
    gate.cv.notify_all();
    std::unique_lock<std::mutex> lock(results_mutex);
    results_cv.wait(lock, [&] { return results.size() == 2; });
  }
  ASSERT_EQ(gate.drawn, (std::vector<std::uint64_t>{1, 30}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].id, 30u);
  EXPECT_EQ(results[1].image.width, 4);
  EXPECT_GE(results[0].seconds, 0.0);
}

TEST(FrameWorker, AFailingDrawerGivesEmptyFramesAndTheThreadGoesOn) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<FrameResult> results;
  {
    FrameWorker worker(
        []() -> FrameDrawer {
          return [](const FrameRequest& r) -> StepImage {
            if (r.id == 1) throw std::runtime_error("no context");
            StepImage image;
            image.width = 1;
            return image;
          };
        },
        [&](FrameResult result) {
          std::lock_guard<std::mutex> lock(m);
          results.push_back(std::move(result));
          cv.notify_all();
        });
    worker.Request(RequestNumber(1));
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return results.size() == 1; });
    }
    worker.Request(RequestNumber(2));
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return results.size() == 2; });
  }
  EXPECT_EQ(results[0].image.width, 0);
  EXPECT_EQ(results[1].image.width, 1);
}

TEST(FrameWorker, ARequestWithoutAStructureDrawsNothing) {
  std::atomic<int> drawn{0};
  {
    FrameWorker worker([&drawn]() -> FrameDrawer {
      return [&drawn](const FrameRequest&) {
        ++drawn;
        return StepImage{};
      };
    }, nullptr);
    // No structure: nothing is drawn.
    FrameRequest empty;
    empty.id = 9;
    worker.Request(empty);
  }
  EXPECT_EQ(drawn.load(), 0);
}

}  // namespace
}  // namespace vorlen
