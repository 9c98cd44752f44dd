// Camera figures (no GL needed) and the texts of the scene.

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "render/camera.h"
#include "render/scene.h"

namespace vorlen {
namespace {

struct Clip {
  float x, y, z, w;
};
Clip Project(const Matrix4& m, float x, float y, float z) {
  Clip c{};
  float* out[4] = {&c.x, &c.y, &c.z, &c.w};
  for (int row = 0; row < 4; ++row) {
    *out[row] = m[0 * 4 + row] * x + m[1 * 4 + row] * y + m[2 * 4 + row] * z + m[3 * 4 + row];
  }
  return c;
}

TEST(Camera, WorkedExample) {
  const Camera camera = SetupCamera(10.0, 10.0, 1.0, 30.0);
  EXPECT_NEAR(camera.eye[0], 5.0f, 1e-6);
  EXPECT_NEAR(camera.eye[1], -40.0f, 1e-6);
  EXPECT_NEAR(camera.eye[2], 24.094f, 1e-3);
  EXPECT_NEAR(camera.target[0], 5.0f, 1e-6);
  EXPECT_NEAR(camera.target[1], 5.454f, 1e-3);
  EXPECT_EQ(camera.target[2], 0.0f);
  EXPECT_NEAR(camera.up[1], camera.eye[2], 1e-6);
  EXPECT_NEAR(camera.up[2], camera.target[1] - camera.eye[1], 1e-5);
  EXPECT_NEAR(camera.aspect, 2.167, 1e-3);
  EXPECT_EQ(PictureHeight(1920, camera.aspect, false, 0), 885);
  // near and far back from the depth row of the projection
  const float p10 = camera.projection[10], p14 = camera.projection[14];
  EXPECT_NEAR(p14 / (p10 - 1.0f), 43.88f, 0.01f);
  EXPECT_NEAR(p14 / (p10 + 1.0f), 60.58f, 0.01f);
  EXPECT_EQ(camera.projection[11], -1.0f);
  EXPECT_EQ(camera.projection[15], 0.0f);
}

TEST(Camera, WindowFillsThePictureAndIsSymmetric) {
  const double s = 12.0, d = 7.0, z = 1.5;
  const Camera camera = SetupCamera(s, d, z, 30.0);
  // The vertical field is bisected between the front bottom and the back top middles.
  const Clip front = Project(camera.transform, 6.0f, 0.0f, 0.0f);
  const Clip back = Project(camera.transform, 6.0f, 7.0f, 1.5f);
  EXPECT_NEAR(front.y / front.w, -1.0f, 1e-3);
  EXPECT_NEAR(back.y / back.w, 1.0f, 1e-3);
  // The front edge spans most of the width, with a tenth left over at each side.
  const Clip left = Project(camera.transform, 0.0f, 0.0f, 0.0f);
  EXPECT_LT(left.x / left.w, -0.85f);
  EXPECT_GT(left.x / left.w, -1.0f);
  // The camera stands at x = S/2: mirrored points land mirrored.
  for (const float x : {0.0f, 1.0f, 4.5f}) {
    for (const float y : {0.0f, 3.0f, 7.0f}) {
      const Clip a = Project(camera.transform, x, y, 0.7f);
      const Clip b = Project(camera.transform, static_cast<float>(s) - x, y, 0.7f);
      EXPECT_NEAR(a.x / a.w, -(b.x / b.w), 1e-5) << x << ", " << y;
      EXPECT_NEAR(a.y / a.w, b.y / b.w, 1e-5) << x << ", " << y;
    }
  }
}

TEST(Camera, ShallowWindowKeepsAFifthOfTheHorizontalField) {
  // A window seen almost edge on: its vertical extent is below a fifth of the horizontal.
  const Camera camera = SetupCamera(10.0, 0.2, 0.0, 5.0);
  EXPECT_NEAR(camera.aspect, 5.0, 1e-12);
  EXPECT_EQ(PictureHeight(1920, camera.aspect, false, 0), 384);
  // At angle 0 the eye stands at the highest point.
  EXPECT_NEAR(SetupCamera(10.0, 10.0, 2.0, 0.0).eye[2], 2.0f, 1e-6);
}

TEST(Camera, LookAtBuildsAnOrthonormalViewAndSurvivesZeroDirections) {
  const float eye[3] = {0.0f, 0.0f, 5.0f}, target[3] = {0.0f, 0.0f, 0.0f};
  const float up[3] = {0.0f, 1.0f, 0.0f};
  const Matrix4 view = LookAt(eye, target, up);
  const Matrix4 expected = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(view[i], expected[i], 1e-6) << i;
  // Eye on the target, or up along the line of sight: zeros, never NaN.
  const float parallel_up[3] = {0.0f, 0.0f, 1.0f};
  for (const Matrix4& m : {LookAt(eye, eye, up), LookAt(eye, target, parallel_up)}) {
    for (float v : m) EXPECT_FALSE(std::isnan(v));
  }
}

// The pictures' camera goes through its parameters and back without losing a bit: the
// eye lands on today's floats (in front of the front edge, raised by the angle) and the
// turned-view entry with the file's own angle is the default itself.
TEST(CameraParamsTest, DefaultParamsBuildTodaysEyeBitForBit) {
  struct Case {
    double s, d, z, angle;
  } const cases[] = {{10.0, 10.0, 1.0, 30.0}, {12.0, 7.0, 1.5, 30.0}, {0.15, 0.3, 0.012, 45.0},
                     {480.0, 260.0, 9.3, 20.0}, {10.0, 0.2, 0.0, 5.0}, {33.3, 21.7, 4.4, 72.5}};
  for (const Case& c : cases) {
    const CameraParams params = DefaultCameraParams(c.s, c.d, c.z, c.angle);
    const Camera camera = BuildCamera(params);
    EXPECT_EQ(camera.eye[0], static_cast<float>(c.s * 0.5)) << c.s << " " << c.angle;
    EXPECT_EQ(camera.eye[1], static_cast<float>(c.s * -4.0)) << c.s << " " << c.angle;
    EXPECT_EQ(camera.eye[2],
              static_cast<float>(std::tan(c.angle * 3.14159265358979323846 / 180.0) * (c.s * 4.0) + c.z))
        << c.s << " " << c.angle;
    EXPECT_EQ(camera.up[0], 0.0f);
    EXPECT_EQ(camera.up[1], camera.eye[2] - camera.target[2]);
    EXPECT_EQ(camera.up[2], camera.target[1] - camera.eye[1]);

    const CameraParams same = ViewCameraParams(c.s, c.d, c.z, c.angle, ViewState{0.0, c.angle, 1.0});
    const Camera again = BuildCamera(same);
    EXPECT_EQ(again.transform, camera.transform) << c.s << " " << c.angle;
    EXPECT_EQ(again.aspect, camera.aspect);
  }
}

// Where a point of the window lands in normalised device coordinates.
Clip Ndc(const Camera& camera, float x, float y, float z) {
  Clip c = Project(camera.transform, x, y, z);
  return {c.x / c.w, c.y / c.w, c.z / c.w, 1.0f};
}

// Turned views put the front edge's middle (y = 0) on the side the turn takes it to, keep
// the whole window in the picture and in front of the eye.
TEST(CameraParamsTest, AzimuthPutsTheFrontEdgeOnTheSideItTurnsTo) {
  const double s = 10.0, d = 8.0, z = 1.5, angle = 30.0;
  struct Case {
    double azimuth;
    float front_x, front_y;  // sign of the front edge's middle in the picture, 0: centred
  } const cases[] = {{0.0, 0.0f, -1.0f}, {90.0, 1.0f, 0.0f}, {180.0, 0.0f, 1.0f},
                     {270.0, -1.0f, 0.0f}, {-90.0, -1.0f, 0.0f}};
  for (const Case& c : cases) {
    const Camera camera = BuildCamera(ViewCameraParams(s, d, z, angle, ViewState{c.azimuth, angle, 1.0}));
    const Clip front = Ndc(camera, 5.0f, 0.0f, 0.0f);
    const Clip back = Ndc(camera, 5.0f, 8.0f, 0.0f);
    const auto side = [](float v) { return std::abs(v) < 0.05f ? 0.0f : (v > 0 ? 1.0f : -1.0f); };
    EXPECT_EQ(side(front.x - back.x), c.front_x) << c.azimuth;
    EXPECT_EQ(side(front.y - back.y), c.front_y) << c.azimuth;
    for (const float x : {0.0f, 10.0f}) {
      for (const float y : {0.0f, 8.0f}) {
        for (const float h : {0.0f, 1.5f}) {
          const Clip p = Ndc(camera, x, y, h);
          EXPECT_LE(std::abs(p.x), 1.0f) << c.azimuth << ": " << x << "," << y << "," << h;
          EXPECT_LE(std::abs(p.y), 1.0001f) << c.azimuth << ": " << x << "," << y << "," << h;
          EXPECT_LT(std::abs(p.z), 1.0f) << c.azimuth << ": " << x << "," << y << "," << h;
        }
      }
    }
  }
}

TEST(CameraParamsTest, ElevationNinetyLooksStraightDownAndZeroAlongTheGround) {
  const double s = 10.0, d = 10.0, z = 1.0, angle = 30.0;
  for (const double azimuth : {0.0, 37.0}) {
    const Camera top = BuildCamera(ViewCameraParams(s, d, z, angle, ViewState{azimuth, 90.0, 1.0}));
    EXPECT_NEAR(top.eye[0], top.target[0], 1e-4f) << azimuth;
    EXPECT_NEAR(top.eye[1], top.target[1], 1e-4f) << azimuth;
    EXPECT_GT(top.eye[2], top.target[2] + 10.0f);
    // The heading holds the up direction where the line of sight gives none.
    const Clip a = Ndc(top, 0.0f, 0.0f, 0.0f), b = Ndc(top, 10.0f, 10.0f, 0.0f);
    EXPECT_FALSE(std::isnan(a.x) || std::isnan(b.y)) << azimuth;
    if (azimuth == 0.0) {
      EXPECT_GT(top.aspect, 0.95);
      EXPECT_LT(top.aspect, 1.2);
    }
  }
  const Camera top = BuildCamera(ViewCameraParams(s, d, z, angle, ViewState{0.0, 90.0, 1.0}));
  // Front edge at the bottom, back edge at the top, same width: no perspective tilt.
  const Clip fl = Ndc(top, 0.0f, 0.0f, 0.0f), fr = Ndc(top, 10.0f, 0.0f, 0.0f);
  const Clip bl = Ndc(top, 0.0f, 10.0f, 0.0f), br = Ndc(top, 10.0f, 10.0f, 0.0f);
  EXPECT_NEAR(fr.x - fl.x, br.x - bl.x, 1e-4f);
  EXPECT_LT(fl.y, bl.y);
  const Camera ground = BuildCamera(ViewCameraParams(s, d, z, angle, ViewState{0.0, 0.0, 1.0}));
  EXPECT_NEAR(ground.eye[2], ground.target[2], 1e-4f);
}

TEST(CameraParamsTest, ZoomTwoHalvesTheVisibleWidth) {
  const double s = 10.0, d = 10.0, z = 1.0, angle = 30.0;
  for (const double azimuth : {0.0, 90.0}) {
    const Camera one = BuildCamera(ViewCameraParams(s, d, z, angle, ViewState{azimuth, angle, 1.0}));
    const Camera two = BuildCamera(ViewCameraParams(s, d, z, angle, ViewState{azimuth, angle, 2.0}));
    EXPECT_EQ(one.aspect, two.aspect);
    // Points on the line of sight's plane through the target spread twice as far.
    for (const float x : {2.0f, 7.5f}) {
      const Clip p1 = Ndc(one, x, 4.0f, 0.5f), p2 = Ndc(two, x, 4.0f, 0.5f);
      const Clip c1 = Ndc(one, one.target[0], one.target[1], one.target[2]);
      const Clip c2 = Ndc(two, two.target[0], two.target[1], two.target[2]);
      EXPECT_NEAR(p2.x - c2.x, 2.0f * (p1.x - c1.x), 1e-4f) << azimuth << " " << x;
      EXPECT_NEAR(p2.y - c2.y, 2.0f * (p1.y - c1.y), 1e-4f) << azimuth << " " << x;
    }
  }
}

// A shifted view moves the structure as the live view's pan does: the point the unshifted
// view looked at lands pan × zoom half widths the other way (and, up, × the picture's shape,
// as the pan's unit is a half width).
TEST(CameraParamsTest, PanShiftsTheLookedAtPointAcrossThePicture) {
  const double s = 10.0, d = 8.0, z = 1.5, angle = 30.0;
  struct Case {
    double azimuth, elevation, zoom, right, up;
  };
  const Case cases[] = {
      {0.0, angle, 1.0, 0.5, 0.0},    // the file's camera, shifted only
      {0.0, angle, 2.0, 0.0, 0.25},   // zoomed, shifted up
      {40.0, 50.0, 1.0, -0.3, 0.2},   // turned and raised
      {200.0, 90.0, 3.0, 0.1, -0.1},  // straight down
  };
  for (const Case& c : cases) {
    const ViewState plain{c.azimuth, c.elevation, c.zoom};
    ViewState shifted = plain;
    shifted.pan_right = c.right;
    shifted.pan_up = c.up;
    const CameraParams before = ViewCameraParams(s, d, z, angle, plain);
    const Camera after = BuildCamera(ViewCameraParams(s, d, z, angle, shifted));
    const Clip p = Ndc(after, before.target[0], before.target[1], before.target[2]);
    EXPECT_NEAR(p.x, -c.right * c.zoom, 1e-4) << c.azimuth << " " << c.elevation;
    EXPECT_NEAR(p.y, -c.up * c.zoom * after.aspect, 1e-4) << c.azimuth << " " << c.elevation;
    // Every corner of the window stays between the depth planes.
    for (const float x : {0.0f, 10.0f}) {
      for (const float y : {0.0f, 8.0f}) {
        const Clip corner = Ndc(after, x, y, 0.0f);
        EXPECT_GT(corner.z, -1.0f) << c.azimuth << " " << x << " " << y;
        EXPECT_LT(corner.z, 1.0f) << c.azimuth << " " << x << " " << y;
      }
    }
  }
  // No shift: the same camera as before, to the bit.
  const ViewState turned{40.0, 50.0, 2.0};
  EXPECT_EQ(BuildCamera(ViewCameraParams(s, d, z, angle, turned)).transform,
            BuildCamera(ViewCameraParams(s, d, z, angle, ViewState{40.0, 50.0, 2.0, 0.0, 0.0}))
                .transform);
}

TEST(Camera, PictureHeightRaisedForTheLegend) {
  struct Case {
    double aspect;
    bool legend;
    int layers;
    int height;
  } const cases[] = {
      {2.5, false, 60, 768},  {2.5, true, 10, 768},  {2.5, true, 21, 768},
      {2.5, true, 22, 792},   {2.5, true, 60, 2160}, {1920.0 / 900.0, true, 60, 2160},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PictureHeight(1920, c.aspect, c.legend, c.layers), c.height)
        << c.aspect << " " << c.legend << " " << c.layers;
  }
}

TEST(SceneText, HeightLabelsGroupThousands) {
  struct Case {
    std::int32_t v;
    const char* text;
  } const cases[] = {
      {0, "0"},         {999, "999"},           {1000, "1,000"},
      {1234567, "1,234,567"}, {-45, "-45"},     {-1000, "-1,000"},
      {1000005, "1,000,005"}, {std::numeric_limits<std::int32_t>::min(), "-2,147,483,648"},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupedLabel(c.v), c.text) << c.v;
}

TEST(SceneText, HeightLabelIsTenthsOfANanometreAboveTheSubstrate) {
  EXPECT_EQ(HeightLabel(0.5f, 0.5f), "0");
  EXPECT_EQ(HeightLabel(2.0f, 0.5f), "15,000");
  EXPECT_EQ(HeightLabel(0.25f, 0.5f), "-2,500");
  // Out of the int range, or NaN: held, not undefined.
  EXPECT_EQ(HeightLabel(1e30f, 0.0f), "2,147,483,647");
  EXPECT_EQ(HeightLabel(-1e30f, 0.0f), "-2,147,483,648");
  EXPECT_EQ(HeightLabel(std::numeric_limits<float>::quiet_NaN(), 0.0f), "0");
}

TEST(SceneText, WidthTextSwitchesToNanometresAtOrBelowATenthOfAMicron) {
  EXPECT_EQ(WidthText(10.0f), "W = 10.00 um");
  // 0.2f is slightly above 0.2 as a double.
  EXPECT_EQ(WidthText(0.2f), "W = 0.20 um");
  EXPECT_EQ(WidthText(0.19f), "W = 190.00 nm");
}

TEST(SceneText, LegendNamesAreCutToTheColumn) {
  EXPECT_EQ(LegendText("abcdef", 10), "abcdef");         // m − 4 characters: whole
  EXPECT_EQ(LegendText("abcdefg", 10), "abcdefg...");    // m − 3: whole, then "..."
  EXPECT_EQ(LegendText("abcdefghijk", 10), "abcdefg...");
  EXPECT_EQ(LegendText("long name", 2), "long name");    // m − 3 negative: never cut
  EXPECT_EQ(LegendText("", 3), "...");
}

}  // namespace
}  // namespace vorlen
