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
