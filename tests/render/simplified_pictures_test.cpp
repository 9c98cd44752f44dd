// Every picture of the shipped examples drawn from the simplified surfaces against the
// same picture drawn from today's meshes: nearly every pixel within 3 levels and on
// average within half a level. Rounded resist walls, trenches, conformal films and a
// released beam are where a misplaced wall or a badly lit plateau would show.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "render_fixture.h"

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
  const std::filesystem::path folder =
      std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / GetParam();
  if (!std::filesystem::exists(folder / "process.txt")) GTEST_SKIP() << "no example " << GetParam();
  test::RenderHarness reference_rig(MeshMode::kMerged);
  if (!reference_rig.renderer) GTEST_SKIP() << "no OpenGL context here";
  reference_rig.renderer->Release();
  test::RenderHarness simplified_rig(MeshMode::kSimplified);
  ASSERT_TRUE(simplified_rig.renderer);
  simplified_rig.renderer->Release();

  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  GdsDatabase database;
  ASSERT_EQ(ReadGdsFile(database, folder / "layout.gds", log), 0) << sink->Text();
  LayerStack reference_stack(folder / "process.txt", database, log);
  LayerStack simplified_stack(folder / "process.txt", database, log);
  const auto dump_folder = std::filesystem::temp_directory_path();

  int counter = 1;
  for (std::size_t i = 0; i < reference_stack.process.steps.size(); ++i, ++counter) {
    ExecuteStep(reference_stack, reference_stack.process.steps[i], log, dump_folder);
    ExecuteStep(simplified_stack, simplified_stack.process.steps[i], log, dump_folder);
    reference_rig.renderer->MakeCurrent();
    const StepImage reference =
        reference_rig.renderer->Capture(reference_stack, reference_stack.process.steps[i], counter);
    reference_rig.renderer->Release();
    simplified_rig.renderer->MakeCurrent();
    const StepImage picture =
        simplified_rig.renderer->Capture(simplified_stack, simplified_stack.process.steps[i], counter);
    simplified_rig.renderer->Release();
    ASSERT_EQ(picture.width, reference.width) << reference.name;
    ASSERT_EQ(picture.height, reference.height) << reference.name;
    const PictureDifference d = Compare(picture, reference);
    EXPECT_GE(d.within_3, 0.995) << reference.name << ", mean " << d.mean_level;
    EXPECT_LE(d.mean_level, 0.5) << reference.name << ", within 3 levels " << d.within_3;
    if (d.within_3 < 0.995 || d.mean_level > 0.5 || std::getenv("VORLEN_PICTURE_DIR") != nullptr) {
      std::fprintf(stderr, "%s: %.5f within 3, mean %.4f, largest %d\n", reference.name.c_str(),
                   d.within_3, d.mean_level, d.largest);
      test::MaybeWritePicture(reference, std::string(GetParam()) + "_" + reference.name.substr(0, 3) + "_today.png");
      test::MaybeWritePicture(picture, std::string(GetParam()) + "_" + reference.name.substr(0, 3) + "_simplified.png");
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
      test::MaybeWritePicture(marked, std::string(GetParam()) + "_" + reference.name.substr(0, 3) + "_difference.png");
    }
  }
  reference_rig.renderer->MakeCurrent();
  reference_rig.renderer->ReleaseStack(reference_stack);
  reference_rig.renderer->Release();
  simplified_rig.renderer->MakeCurrent();
  simplified_rig.renderer->ReleaseStack(simplified_stack);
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
      unsetenv("VORLEN_FULL_MESH");
    } else {
      setenv("VORLEN_FULL_MESH", c.value, 1);
    }
    EXPECT_EQ(DefaultMeshMode(), c.mode) << (c.value != nullptr ? c.value : "(unset)");
    EXPECT_EQ(RendererOptions{}.mesh_mode, c.mode);
  }
  if (before != nullptr) {
    setenv("VORLEN_FULL_MESH", saved.c_str(), 1);
  } else {
    unsetenv("VORLEN_FULL_MESH");
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, SimplifiedPictures,
                         ::testing::Values("mems_cantilever", "cmos_stack", "low_coverage"));

}  // namespace
}  // namespace vorlen
