// The size of a run's outputs worked out before its first step, and the check of that size
// against the free space of the disks the files go to.

#include "run/output_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "base/platform.h"
#include "run/output_space.h"

namespace vorlen {
namespace {

ProcessStep Step(StepType kind) {
  ProcessStep step;
  step.kind = kind;
  return step;
}

std::vector<ProcessStep> Steps(std::initializer_list<StepType> kinds) {
  std::vector<ProcessStep> steps;
  for (const StepType kind : kinds) steps.push_back(Step(kind));
  return steps;
}

TEST(OutputEstimate, CountsTheLayersAStepCanLeave) {
  // Films and resists add one each; a strip takes every resist since the last strip; an
  // etch, a release or a dump leaves the count (an etch may empty a layer: not foreseen).
  const std::vector<ProcessStep> steps =
      Steps({StepType::Substrate, StepType::Deposition, StepType::Photo, StepType::Etch,
             StepType::Photo, StepType::Strip, StepType::Coating, StepType::Release,
             StepType::Dump});
  EXPECT_EQ(MostLayersAfterSteps(steps), (std::vector<std::int32_t>{1, 2, 3, 3, 4, 2, 3, 3, 3}));
  EXPECT_TRUE(MostLayersAfterSteps({}).empty());
}

TEST(OutputEstimate, AddsEachKindOfFileOverTheStepsThatWriteIt) {
  // Substrate, a film, a dump: one layer, two, two.
  const std::vector<ProcessStep> three = Steps({StepType::Substrate, StepType::Deposition, StepType::Dump});
  const auto pictures = [](PictureFile format, std::vector<std::int32_t> heights) {
    return PictureOutput{format, 100, std::move(heights)};
  };
  // A sweep's variants draw only their last step unless asked for every one.
  PictureOutput last_picture = pictures(PictureFile::kBmp, {10, 20});
  last_picture.last_only = true;
  // A 3 x 3 node window: 4 cells, 8 cell edges round it, so 4 * 4 + 2 * 8 = 32 facets a
  // full layer.
  const double stl_layer = 84.0 + 50.0 * 32.0;
  struct Case {
    const char* name;
    OutputPlan plan;
    OutputEstimate expected;
  };
  const Case cases[] = {
      {"no steps", OutputPlan{100, 3, 3, {}, 0, pictures(PictureFile::kBmp, {50}), {}, {}, {}, {}}, {}},
      {"BMP: header and four bytes a pixel, every step",
       OutputPlan{100, 3, 3, three, 0, pictures(PictureFile::kBmp, {50}), {}, {}, {}, {}},
       {3.0 * (54.0 + 4.0 * 100.0 * 50.0), 0.0, 0.0, 2.0 * 100.0 * (46.0 + 97.0 * 2.0)}},
      {"PNG: a share of the BMP",
       OutputPlan{0, 0, 0, three, 0, pictures(PictureFile::kPng, {50}), {}, {}, {}, {}},
       {3.0 * (54.0 + 20000.0) / 25.0, 0.0, 0.0, 0.0}},
      {"each step's own height, the last for the steps after",
       OutputPlan{0, 0, 0, three, 0, pictures(PictureFile::kBmp, {10, 20}), {}, {}, {}, {}},
       {(54.0 + 4000.0) + 2.0 * (54.0 + 8000.0), 0.0, 0.0, 0.0}},
      {"the last step's picture only, at its height",
       OutputPlan{0, 0, 0, three, 0, last_picture, {}, {}, {}, {}}, {54.0 + 8000.0, 0.0, 0.0, 0.0}},
      {"a re-run writes only the steps from its first",
       OutputPlan{0, 0, 0, three, 2, pictures(PictureFile::kBmp, {50}), {}, {}, {}, {}},
       {54.0 + 20000.0, 0.0, 0.0, 0.0}},
      {"STL of the chosen steps, a file a layer",
       OutputPlan{9, 3, 3, three, 0, {}, ExportOutput{false, true, false, false}, {false, true}, {}, {}},
       {0.0, 2.0 * stl_layer, 0.0, 2.0 * 9.0 * (46.0 + 97.0 * 2.0)}},
      {"vti: both height arrays of every layer before compression",
       OutputPlan{100, 3, 3, Steps({StepType::Substrate}), 0, {}, ExportOutput{false, false, true, false},
                  {true}, {}, {}},
       {0.0, 2048.0 + 2.0 * (400.0 * 1.001 + 256.0), 0.0, 0.0}},
      {"CSV sections: every value of every sample at its widest",
       OutputPlan{0, 0, 0, Steps({StepType::Substrate}), 0, {}, {}, {}, SectionOutput{SectionFile::kCsv, 10},
                  {true}},
       {0.0, 0.0, 256.0 + 128.0 + 10.0 * 14.0 * 5.0, 0.0}},
      {"drawn sections, only those chosen",
       OutputPlan{0, 0, 0, three, 0, {}, {}, {}, SectionOutput{SectionFile::kPdf, 10}, {false, false, true}},
       {0.0, 0.0, 20e3 + 2.0 * 1.5e3, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputEstimate got = EstimateOutputBytes(c.plan);
    EXPECT_DOUBLE_EQ(got.pictures, c.expected.pictures);
    EXPECT_DOUBLE_EQ(got.exports, c.expected.exports);
    EXPECT_DOUBLE_EQ(got.sections, c.expected.sections);
    EXPECT_DOUBLE_EQ(got.dump, c.expected.dump);
  }
}

TEST(OutputEstimate, SimplifiedMeshesAreAShareOfTheFullOnesThatFallsWithTheGrid) {
  OutputPlan plan{0, 0, 0, Steps({StepType::Substrate}), 0, {}, ExportOutput{true, true, false, false}, {true}, {}, {}};
  const auto bytes = [&](std::int64_t nodes, bool simplified) {
    plan.window_n = plan.window_m = nodes;
    plan.exports->simplified = simplified;
    return EstimateOutputBytes(plan).exports;
  };
  // A small window: the whole mesh (a share never above one).
  EXPECT_DOUBLE_EQ(bytes(10, true), bytes(10, false));
  EXPECT_LT(bytes(1000, true), 0.05 * bytes(1000, false));
  EXPECT_GT(bytes(1000, true), 0.01 * bytes(1000, false));
}

TEST(OutputEstimate, StaysFiniteAndOrderedForGridsFarBeyondAnyDisk) {
  OutputPlan plan{std::int64_t{1} << 62, std::int64_t{1} << 31, std::int64_t{1} << 31,
                  Steps({StepType::Substrate, StepType::Deposition, StepType::Dump}), 0,
                  PictureOutput{PictureFile::kBmp, 8192, {1 << 24}},
                  ExportOutput{true, true, true, false}, {true, true, true}, {}, {}};
  const OutputEstimate estimate = EstimateOutputBytes(plan);
  // No wrap-around: far more than a 64-bit byte count can hold, as a finite double.
  EXPECT_TRUE(std::isfinite(estimate.Total()));
  EXPECT_GT(estimate.exports, 1e20);
  EXPECT_GT(estimate.dump, 1e20);
  // Windows without cells and negative counts give nothing rather than a negative size.
  plan = OutputPlan{-5, -1, 1, Steps({StepType::Substrate, StepType::Dump}), 0,
                    PictureOutput{PictureFile::kBmp, 100, {-3}}, ExportOutput{true, true, false, false},
                    {true, true}, {}, {}};
  const OutputEstimate empty = EstimateOutputBytes(plan);
  EXPECT_GE(empty.pictures, 0.0);
  EXPECT_GE(empty.exports, 0.0);
  EXPECT_EQ(empty.dump, 0.0);
}

TEST(OutputEstimate, SaysGigabytesAsAPersonWould) {
  const std::pair<double, const char*> cases[] = {
      {34.4e9, "34"}, {2.54e9, "2.5"}, {0.1e9, "0.1"}, {4.2e6, "0.0042"}, {31e3, "0.000031"},
      {0.0, "0"}, {-5.0, "0"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(GigabytesText(bytes), text) << bytes;
}

class OutputSpaceTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  MessageLog log_{sink_};
};

TEST_F(OutputSpaceTest, RefusesOutputsThatDoNotFitTheirDisk) {
  // Folders "a" and "b" on a disk with 3 GB free, "c" on one with 10 GB.
  const std::map<std::string, double> free{{"a", 3e9}, {"b", 3e9}, {"c", 10e9}};
  const FreeSpaceQuery query = [&](const std::filesystem::path& folder) -> std::optional<double> {
    const auto it = free.find(folder.string());
    if (it == free.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* name;
    std::vector<OutputDestination> destinations;
    bool fits;
    std::string error;
  };
  const Case cases[] = {
      {"fits", {{"a", 1e9}, {"c", 9e9}}, true, ""},
      {"one disk's folders together", {{"a", 2e9}, {"b", 2e9}, {"c", 1e9}}, false,
       "ERROR: the outputs need about 4.0 GB but the disk has 3.0 GB free"},
      {"the other disk", {{"a", 1e9}, {"c", 34.4e9}}, false,
       "ERROR: the outputs need about 34 GB but the disk has 10 GB free"},
      {"a disk that does not say its space is not held against the run", {{"unknown", 1e15}}, true, ""},
      {"nothing to write", {{"a", 0.0}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->Clear();
    OutputEstimate estimate;
    for (const OutputDestination& d : c.destinations) estimate.exports += d.bytes;
    EXPECT_EQ(CheckOutputsFit(estimate, c.destinations, log_, query), c.fits);
    const std::string text = sink_->Text();
    if (c.error.empty()) {
      EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.error + "\n"), std::string::npos) << text;
    }
  }
}

TEST_F(OutputSpaceTest, LogsTheEstimateOnlyOverAGigabyte) {
  const FreeSpaceQuery plenty = [](const std::filesystem::path&) { return std::optional<double>(1e15); };
  EXPECT_TRUE(CheckOutputsFit(OutputEstimate{0.4e9, 0.5e9, 0.0, 0.0}, {{"a", 0.9e9}}, log_, plenty));
  EXPECT_EQ(sink_->Text(), "");
  EXPECT_TRUE(CheckOutputsFit(OutputEstimate{2.1e9, 32e9, 1e3, 0.0}, {{"a", 34.1e9}}, log_, plenty));
  // The parts too small to matter are left out.
  EXPECT_EQ(sink_->Text(), "The outputs will take about 34 GB (pictures 2.1 GB, exports 32 GB)\n");
}

TEST(FreeDiskBytes, ComesFromTheDiskOrTheTestsVariable) {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / "vorlen_free_space_test" / "not" / "made";
  // A folder still to be made: the disk of the folder above it.
  const std::optional<double> real = FreeDiskBytes(missing);
  ASSERT_TRUE(real.has_value());
  EXPECT_GT(*real, 0.0);
  SetEnvironment("VORLEN_DISK_FREE_BYTES", "1234");
  EXPECT_EQ(FreeDiskBytes(missing), std::optional<double>(1234.0));
  // A value that is not a number is ignored.
  SetEnvironment("VORLEN_DISK_FREE_BYTES", "lots");
  const std::optional<double> ignored = FreeDiskBytes(missing);
  ASSERT_TRUE(ignored.has_value());
  EXPECT_NE(*ignored, 1234.0);
  SetEnvironment("VORLEN_DISK_FREE_BYTES", nullptr);
}

}  // namespace
}  // namespace vorlen
