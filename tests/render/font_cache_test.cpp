// The font cache and the placement of text: made once per height and weight, metrics from
// the face, the empty list of byte 255, the projection of labels, pixel → NDC.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "render/capture.h"
#include "render/font_cache.h"
#include "render_fixture.h"

namespace vorlen {
namespace {

class FontCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness_.renderer) GTEST_SKIP() << "no OpenGL context here";
    target_ = std::make_unique<OffscreenTarget>(400, 200);
    glViewport(0, 0, 400, 200);
  }
  void TearDown() override { target_.reset(); }

  // The raster position after drawing `text` from window position (x, y).
  std::pair<float, float> RasterAfter(std::string_view text, const BitmapFont& font, float x,
                                      float y) {
    DrawText2D(text, x, y, font);
    float position[4] = {};
    glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
    return {position[0], position[1]};
  }

  test::RenderHarness harness_;
  std::unique_ptr<OffscreenTarget> target_;
};

TEST_F(FontCacheTest, MakesOneFontPerHeightAndWeight) {
  FontCache cache;
  const BitmapFont first = cache.GetFont(24, 900);
  const BitmapFont again = cache.GetFont(24, 900);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(again.list_base, first.list_base);
  const BitmapFont bold = cache.GetFont(24, 700);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_NE(bold.list_base, first.list_base);
  EXPECT_EQ(first.face, "Arial");
  EXPECT_EQ(first.weight, 900);
  EXPECT_TRUE(glIsList(first.list_base + 65));
}

TEST_F(FontCacheTest, MetricsComeFromTheFace) {
  FontCache cache;
  if (cache.FontFile(700).empty()) GTEST_SKIP() << "no font for Arial";
  for (const int height : {24, 30, 32}) {
    const BitmapFont font = cache.GetFont(height, 700);
    // The cell height is what was asked for, up to the rounding of ascent and descent.
    EXPECT_NEAR(font.height, height, 1) << height;
    // An average character of a bold sans face is a bit over half the em.
    EXPECT_GT(font.ave_char_width, height * 0.35) << height;
    EXPECT_LT(font.ave_char_width, height * 0.65) << height;
  }
}

TEST_F(FontCacheTest, Byte255DrawsNothingAndDoesNotMove) {
  FontCache cache;
  if (cache.FontFile(700).empty()) GTEST_SKIP() << "no font for Arial";
  const BitmapFont font = cache.GetFont(30, 700);
  const auto [x255, y255] = RasterAfter("\xff", font, 10.0f, 20.0f);
  EXPECT_EQ(x255, 10.0f);
  EXPECT_EQ(y255, 20.0f);
  const auto [xa, ya] = RasterAfter("A", font, 10.0f, 20.0f);
  EXPECT_GT(xa, 20.0f);
  EXPECT_EQ(ya, 20.0f);
  const auto [xmix, ymix] = RasterAfter("A\xff" "A", font, 10.0f, 20.0f);
  EXPECT_EQ(xmix - 10.0f, 2.0f * (xa - 10.0f));
  (void)ymix;
}

TEST_F(FontCacheTest, LabelsSitAtTheProjectedPoint) {
  FontCache cache;
  const BitmapFont font = cache.GetFont(24, 900);
  glViewport(100, 0, 200, 100);
  struct Case {
    const char* name;
    float w;  // the matrix's w row gives this w for every point
    float px, py;
    float wx, wy;
  } const cases[] = {
      // clip (0.5, -0.5) → window ((1.5 × 200 / 2) + 100, 0.5 × 100 / 2)
      {"w of 1 is not divided", 1.0f, 0.5f, -0.5f, 250.0f, 25.0f},
      {"w of 0 is not divided", 0.0f, 0.5f, -0.5f, 250.0f, 25.0f},
      {"w of 2 is divided", 2.0f, 0.5f, -0.5f, 225.0f, 37.5f},
  };
  for (const Case& c : cases) {
    Matrix4 m{};
    m[0] = 1.0f, m[5] = 1.0f, m[10] = 1.0f, m[15] = c.w;  // w = c.w for every point
    const float point[3] = {c.px, c.py, 0.0f};
    DrawLabel3D("", m, point, 3.0f, -4.0f, font);
    float position[4] = {};
    glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
    EXPECT_FLOAT_EQ(position[0], c.wx + 3.0f) << c.name;
    EXPECT_FLOAT_EQ(position[1], c.wy - 4.0f) << c.name;
  }
}

TEST_F(FontCacheTest, PixelToNdcIgnoresTheViewportOrigin) {
  glViewport(0, 0, 320, 1000);
  EXPECT_FLOAT_EQ(PixelToNdc(0.0f, 0.0f).x, -1.0f);
  EXPECT_FLOAT_EQ(PixelToNdc(160.0f, 500.0f).x, 0.0f);
  EXPECT_FLOAT_EQ(PixelToNdc(160.0f, 500.0f).y, 0.0f);
  EXPECT_FLOAT_EQ(PixelToNdc(320.0f, 1000.0f).y, 1.0f);
  glViewport(100, 50, 200, 100);
  EXPECT_FLOAT_EQ(PixelToNdc(100.0f, 50.0f).x, 0.0f);
  EXPECT_FLOAT_EQ(PixelToNdc(100.0f, 50.0f).y, 0.0f);
}

}  // namespace
}  // namespace vorlen
