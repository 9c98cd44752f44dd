/*
 * Draws sweeps into scratch folders and reads the pictures back. The SVG files are searched as
 * text, and the PNG files are loaded through cairo and their red pixels counted, which shows
 * whether limits were drawn. The helpers build the variants, values and result words that the
 * plots take as input. The legend's row layout is checked by its numbers alone, without drawing.
 */
#include "sweep/sweep_plots.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace vorlen {
namespace {

// An absent limit judges nothing, and a value equal to a limit is still ok: 0.2 against a minimum
// of 0.2 passes.
std::string Judge(const SweepMeasure& m, double value) {
  if (m.min_um && value < *m.min_um) return "low";
  if (m.max_um && value > *m.max_um) return "high";
  return "ok";
}

std::filesystem::path ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  auto folder = std::filesystem::path(tmp ? tmp : "/tmp") /
                ("vorlen_plots_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "_" + std::to_string(::getpid()));
  // The folder is only cleared, not made, so the plot writer has to create it. Call this once per
  // test, as a second call would delete what the first plots left.
  std::filesystem::remove_all(folder);
  return folder;
}

// Pixels of the PNG that are clearly red (the limit lines and broken cells).
int RedPixels(const std::filesystem::path& png) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  // A file that fails to load still yields a surface object, but one without data, which the
  // loop's null check then skips.
  EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << png;
  int red = 0;
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  for (int y = 0; data != nullptr && y < h; ++y) {
    // The stride is in bytes and may exceed four times the width, so each row is found from it
    // before the bytes are read as 32-bit pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      const int r = (row[x] >> 16) & 255, g = (row[x] >> 8) & 255, b = row[x] & 255;
      if (r > 180 && g < 60 && b < 60) ++red;
    }
  }
  cairo_surface_destroy(image);
  return red;
}

SweepPlotData TwoArgumentSweep(bool limits) {
  SweepPlotData data;
  data.vary = {*ParseVaryOption("e.depth=100:200:5", nullptr), *ParseVaryOption("d.thickness=1,2,3", nullptr)};
  data.variants = *MakeVariants(data.vary, {}, 0, nullptr);
  SweepMeasure m{"step/height", 9, std::nullopt, std::nullopt};
  if (limits) {
    m.min_um = 0.2;
    m.max_um = 0.5;
  }
  data.measures = {m};
  for (const Variant& v : data.variants) {
    // Depths 100 to 200 in steps of 25 times thicknesses 1 to 3 give 15 values from 0.1 to 0.6.
    // With limits 0.2 and 0.5, four are low (0.1, 0.125, 0.15, 0.175) and two are high (0.525,
    // 0.6).
    const double value = std::stod(v.values[0]) / 1000.0 * std::stod(v.values[1]);
    data.results.push_back({v.number, {{value, Judge(m, value)}}});
  }
  // Variant 5 (depth 125, thickness 2) loses its value of 0.25, so both kinds of plot have to cope
  // with a gap.
  data.results[4].values[0] = {std::nullopt, "none"};
  return data;
}

TEST(SweepPlots, LinePlotAndHeatMapAsSvgAndPngWithTheLimitsDrawn) {
  const auto folder = ScratchFolder();
  for (bool limits : {false, true}) {
    SCOPED_TRACE(limits);
    ASSERT_TRUE(WriteSweepPlots(folder, TwoArgumentSweep(limits)).empty());
    // The slash in the measure's name `step/height` becomes an underscore in the file names, as it
    // would otherwise name a subfolder.
    for (const char* name : {"step_height", "step_height heat"}) {
      std::ifstream svg(folder / (std::string(name) + ".svg"));
      const std::string text((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find("<svg"), std::string::npos) << name;
      const int red = RedPixels(folder / (std::string(name) + ".png"));
      if (limits) {
        EXPECT_GT(red, 200) << name;  // dashed lines across the plot, outlined cells
      } else {
        // This also bars any series or heat map colour red enough to be counted as a limit.
        EXPECT_EQ(red, 0) << name;
      }
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(SweepPlots, OneArgumentHasNoHeatMapAndARandomDesignPlotsPoints) {
  const auto folder = ScratchFolder();
  SweepPlotData data;
  data.vary = {*ParseVaryOption("e.depth=100:200:5", nullptr)};
  data.random = true;
  // Nine random draws with seed 3 lie between 100 and 200, so the values run from 0.1 to 0.2
  // around the single upper limit of 0.15.
  data.variants = *MakeVariants(data.vary, {SweepDesign::Kind::kRandom, 9}, 3, nullptr);
  data.measures = {{"depth", 4, std::nullopt, 0.15}};
  for (const Variant& v : data.variants) {
    const double value = std::stod(v.values[0]) / 1000.0;
    data.results.push_back({v.number, {{value, Judge(data.measures[0], value)}}});
  }
  ASSERT_TRUE(WriteSweepPlots(folder, data).empty());
  EXPECT_TRUE(std::filesystem::exists(folder / "depth.svg"));
  EXPECT_TRUE(std::filesystem::exists(folder / "depth.png"));
  EXPECT_FALSE(std::filesystem::exists(folder / "depth heat.png"));
  EXPECT_GT(RedPixels(folder / "depth.png"), 100);
  std::filesystem::remove_all(folder);
}

TEST(SweepPlots, AFolderThatCannotBeMadeIsReported) {
  const auto folder = ScratchFolder();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "file") << "x";
  // A folder cannot be made below a regular file, whatever rights the user has. The failure is
  // reported once, not once for each plot.
  const auto failures = WriteSweepPlots(folder / "file" / "plots", TwoArgumentSweep(true));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("plots"), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vorlen

namespace vorlen {
namespace {

TEST(SweepPlots, TheLegendsLimitRowIsNeverDrawnOverItsLastRow) {
  struct Case {
    std::size_t series;
    std::size_t shown;
    double more_y;
    double limit_y;
  };
  // From 10 down to 100: rows at 10, 28, ..., 100 (six of them).
  const Case cases[] = {
      {0, 0, 10.0, 10.0},
      {3, 3, 64.0, 64.0},
      {6, 6, 118.0, 118.0},
      {7, 6, 118.0, 136.0},
      {1500, 6, 118.0, 136.0},
  };
  for (const Case& c : cases) {
    // Rows are 18 apart. Three series end with the next row at 10 + 3 * 18 = 64, which the limit
    // row takes. With seven, six are shown, 118 goes to the row for the rest and the limit row
    // moves on to 136.
    const LegendRows rows = LayOutLegend(c.series, 10.0, 100.0);
    EXPECT_EQ(rows.shown, c.shown) << c.series;
    EXPECT_DOUBLE_EQ(rows.more_y, c.more_y) << c.series;
    EXPECT_DOUBLE_EQ(rows.limit_y, c.limit_y) << c.series;
  }
}

}  // namespace
}  // namespace vorlen
