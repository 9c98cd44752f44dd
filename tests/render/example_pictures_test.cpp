// The shipped examples, step by step through the engine: after every step the merged
// meshes draw the picture the full meshes draw. Real process results (tapered resist,
// conformal films of low step coverage, etched trenches, a released beam) are where a
// wrongly left-out face or a bad merge would show.

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "render_fixture.h"

namespace vorlen {
namespace {

class ExamplePictures : public ::testing::TestWithParam<const char*> {};

TEST_P(ExamplePictures, MergedMeshesMatchFullMeshesAfterEveryStep) {
  const std::filesystem::path folder =
      std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / GetParam();
  if (!std::filesystem::exists(folder / "process.txt")) GTEST_SKIP() << "no example " << GetParam();
  test::RenderHarness full(MeshMode::kFull);
  if (!full.renderer) GTEST_SKIP() << "no OpenGL context here";
  full.renderer->Release();
  test::RenderHarness merged(MeshMode::kMerged);
  ASSERT_TRUE(merged.renderer);
  merged.renderer->Release();

  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  GdsDatabase database;
  ASSERT_EQ(ReadGdsFile(database, folder / "layout.gds", log), 0) << sink->Text();
  LayerStack full_stack(folder / "process.txt", database, log);
  LayerStack merged_stack(folder / "process.txt", database, log);
  const auto dump_folder = std::filesystem::temp_directory_path();

  int counter = 1;
  for (std::size_t i = 0; i < full_stack.process.steps.size(); ++i, ++counter) {
    ExecuteStep(full_stack, full_stack.process.steps[i], log, dump_folder);
    ExecuteStep(merged_stack, merged_stack.process.steps[i], log, dump_folder);
    full.renderer->MakeCurrent();
    const StepImage reference =
        full.renderer->Capture(full_stack, full_stack.process.steps[i], counter);
    full.renderer->Release();
    merged.renderer->MakeCurrent();
    const StepImage picture =
        merged.renderer->Capture(merged_stack, merged_stack.process.steps[i], counter);
    merged.renderer->Release();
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
      test::MaybeWritePicture(reference, std::string(GetParam()) + "_full.png");
      test::MaybeWritePicture(picture, std::string(GetParam()) + "_merged.png");
    }
  }
  full.renderer->MakeCurrent();
  full.renderer->ReleaseStack(full_stack);
  full.renderer->Release();
  merged.renderer->MakeCurrent();
  merged.renderer->ReleaseStack(merged_stack);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePictures,
                         ::testing::Values("mems_cantilever", "cmos_stack", "low_coverage"));

}  // namespace
}  // namespace vorlen
