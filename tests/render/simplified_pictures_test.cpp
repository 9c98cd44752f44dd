// Every picture of the shipped examples drawn from the simplified surfaces against the
// same picture drawn from today's meshes: nearly every pixel within 3 levels and on
// average within half a level. Rounded resist walls, trenches, conformal films and a
// released beam are where a misplaced wall or a badly lit plateau would show.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "example_picture_pairs.h"

#include "base/platform.h"

namespace vorlen {
namespace {

struct PictureDifference {
  double within_3 = 0.0;    // share of pixels whose every channel is within 3 levels
  double mean_level = 0.0;  // mean absolute difference over all pixels and channels
  int largest = 0;
};

PictureDifference Compare(const StepImage& a, const StepImage& b) {
  PictureDifference d;
  std::int64_t close = 0, sum = 0;
  const std::size_t pixels = a.pixels.size() / 4;
  for (std::size_t p = 0; p < a.pixels.size(); p += 4) {
    int worst = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const int diff = std::abs(int{a.pixels[p + k]} - int{b.pixels[p + k]});
      worst = std::max(worst, diff);
      sum += diff;
    }
    d.largest = std::max(d.largest, worst);
    close += worst <= 3;
  }
  d.within_3 = static_cast<double>(close) / static_cast<double>(pixels);
  d.mean_level = static_cast<double>(sum) / static_cast<double>(3 * pixels);
  return d;
}

class SimplifiedPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(SimplifiedPictures, MatchTodaysPicturesAfterEveryStep) {
  const char* example = GetParam();
  test::ForEachExamplePicturePair(
      example, MeshMode::kMerged, MeshMode::kSimplified, [example](const StepImage& reference, const StepImage& picture) {
    ASSERT_EQ(picture.width, reference.width) << reference.name;
    ASSERT_EQ(picture.height, reference.height) << reference.name;
    const PictureDifference d = Compare(picture, reference);
    EXPECT_GE(d.within_3, 0.995) << reference.name << ", mean " << d.mean_level;
    EXPECT_LE(d.mean_level, 0.5) << reference.name << ", within 3 levels " << d.within_3;
    if (d.within_3 < 0.995 || d.mean_level > 0.5 || std::getenv("VORLEN_PICTURE_DIR") != nullptr) {
      std::fprintf(stderr, "%s: %.5f within 3, mean %.4f, largest %d\n", reference.name.c_str(),
                   d.within_3, d.mean_level, d.largest);
      test::MaybeWritePicture(reference, std::string(example) + "_" + reference.name.substr(0, 3) + "_today.png");
      test::MaybeWritePicture(picture, std::string(example) + "_" + reference.name.substr(0, 3) + "_simplified.png");
      // Pixels more than 3 levels apart in red over a faded copy of today's picture.
      StepImage marked = reference;
      for (std::size_t p = 0; p < marked.pixels.size(); p += 4) {
        int worst = 0;
        for (std::size_t k = 0; k < 3; ++k) {
          worst = std::max(worst, std::abs(int{picture.pixels[p + k]} - int{reference.pixels[p + k]}));
        }
        for (std::size_t k = 0; k < 3; ++k) {
          marked.pixels[p + k] = static_cast<std::uint8_t>(191 + reference.pixels[p + k] / 4);
        }
        if (worst > 3) marked.pixels[p] = 0, marked.pixels[p + 1] = 0, marked.pixels[p + 2] = 255;
      }
      test::MaybeWritePicture(marked, std::string(example) + "_" + reference.name.substr(0, 3) + "_difference.png");
    }
  });
}

// VORLEN_FULL_MESH=1 gives today's meshes (and pictures); anything else the simplified ones.
TEST(DefaultMeshModeTest, FollowsTheFullMeshSwitch) {
  const char* before = std::getenv("VORLEN_FULL_MESH");
  const std::string saved = before != nullptr ? before : "";
  struct Case {
    const char* value;  // nullptr: not set
    MeshMode mode;
  };
  for (const Case& c : {Case{nullptr, MeshMode::kSimplified}, Case{"1", MeshMode::kMerged},
                        Case{"0", MeshMode::kSimplified}, Case{"", MeshMode::kSimplified}}) {
    if (c.value == nullptr) {
      SetEnvironment("VORLEN_FULL_MESH", nullptr);
    } else {
      SetEnvironment("VORLEN_FULL_MESH", c.value);
    }
    EXPECT_EQ(DefaultMeshMode(), c.mode) << (c.value != nullptr ? c.value : "(unset)");
    EXPECT_EQ(RendererOptions{}.mesh_mode, c.mode);
  }
  if (before != nullptr) {
    SetEnvironment("VORLEN_FULL_MESH", saved.c_str());
  } else {
    SetEnvironment("VORLEN_FULL_MESH", nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, SimplifiedPictures,
                         ::testing::Values("mems_cantilever", "cmos_stack", "low_coverage"));

}  // namespace
}  // namespace vorlen
