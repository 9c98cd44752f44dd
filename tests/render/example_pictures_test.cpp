// The shipped examples, step by step through the engine: after every step the merged
// meshes draw the picture the full meshes draw. Real process results (tapered resist,
// conformal films of low step coverage, etched trenches, a released beam) are where a
// wrongly left-out face or a bad merge would show.

#include <filesystem>

#include <gtest/gtest.h>

#include "example_picture_pairs.h"

namespace vorlen {
namespace {

class ExamplePictures : public ::testing::TestWithParam<const char*> {};

TEST_P(ExamplePictures, MergedMeshesMatchFullMeshesAfterEveryStep) {
  const char* example = GetParam();
  test::ForEachExamplePicturePair(
      example, MeshMode::kFull, MeshMode::kMerged, [example](const StepImage& reference, const StepImage& picture) {
    ASSERT_EQ(picture.height, reference.height) << reference.name;
    std::int64_t differing = 0;
    int largest = 0;
    for (std::size_t p = 0; p < picture.pixels.size(); p += 4) {
      int worst = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        worst = std::max(worst, std::abs(int{picture.pixels[p + k]} - int{reference.pixels[p + k]}));
      }
      largest = std::max(largest, worst);
      differing += worst > 3;
    }
    // A few pixels may flip where two surfaces meet at a seam between big and small
    // triangles; a wrong face would change hundreds.
    EXPECT_LE(differing, 40) << reference.name << ", largest difference " << largest;
    if (differing > 40) {
      test::MaybeWritePicture(reference, std::string(example) + "_full.png");
      test::MaybeWritePicture(picture, std::string(example) + "_merged.png");
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePictures,
                         ::testing::Values("mems_cantilever", "cmos_stack", "low_coverage"));

}  // namespace
}  // namespace vorlen
