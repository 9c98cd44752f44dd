// Writing sections: the CSV table, the drawings in SVG, PNG and PDF, and the layout rule
// of the vertical exaggeration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "section/section_csv.h"
#include "section/section_drawing.h"
#include "section/snapshot_fixture.h"

namespace vorlen {
namespace {

using testing::LayerOf;
using testing::NodeField;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TempDir {
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("vorlen_section_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Three layers over a 20 x 4 window: a substrate, a line of oxide in the middle (one
// region on a cut along x), a nitride film in two pieces either side of it, and a resist
// layer absent everywhere.
StructureSnapshot Lines() {
  const Grid grid = testing::WindowGrid(20.0f, 4.0f, 121);
  StructureSnapshot snapshot;
  snapshot.grid = grid;
  snapshot.step_number = 4;
  snapshot.title = "nitride / strip";
  auto z = [](float v) { return [v](float, float) { return v; }; };
  auto line = [](float x, float) { return x > 8.0f && x < 12.0f ? 1.5f : 1.0f; };
  auto film = [&](float x, float y) { return line(x, y) > 1.0f ? 1.5f : 1.2f; };
  snapshot.layers.push_back(
      LayerOf(0, NodeField(grid, z(0.0f)), NodeField(grid, z(1.0f)), "SUB", 0.25f, 0.5f, 0.75f));
  snapshot.layers.push_back(
      LayerOf(2, NodeField(grid, z(1.0f)), NodeField(grid, line), "OX", 1.0f, 0.0f, 0.0f, 0.6f));
  snapshot.layers.push_back(
      LayerOf(3, NodeField(grid, line), NodeField(grid, film), "NIT", 0.0f, 1.0f, 0.0f));
  snapshot.layers.push_back(
      LayerOf(5, NodeField(grid, film), NodeField(grid, film), "RES", 0.0f, 0.0f, 1.0f));
  return snapshot;
}

TEST(SectionCsv, HeaderThenOneRowPerSampleInMicrometres) {
  StructureSnapshot snapshot = Lines();
  snapshot.layers[2].legend_name = "nitride, low stress";
  const Section section = SampleSection(snapshot, {0.0, 2.0, 20.0, 2.0});
  const std::string csv = SectionCsv(section);
  std::istringstream lines(csv);
  std::string header;
  std::getline(lines, header);
  EXPECT_EQ(header,
            "distance_um,x_um,y_um,0:SUB film:bottom_um,0:SUB film:top_um,2:OX film:bottom_um,"
            "2:OX film:top_um,\"3:nitride, low stress:bottom_um\",\"3:nitride, low stress:top_um\","
            "5:RES film:bottom_um,5:RES film:top_um");
  std::string row;
  std::size_t rows = 0;
  std::string first;
  std::string middle;
  while (std::getline(lines, row)) {
    if (rows == 0) first = row;
    if (rows == 50) middle = row;
    ++rows;
  }
  EXPECT_EQ(rows, section.SampleCount());
  EXPECT_EQ(first,
            "0.000000,0.000000,2.000000,0.000000,1.000000,1.000000,1.000000,1.000000,1.200000,"
            "1.200000,1.200000");
  EXPECT_EQ(middle,
            "10.000000,10.000000,2.000000,0.000000,1.000000,1.000000,1.500000,1.500000,1.500000,"
            "1.500000,1.500000");
}

// Cairo writes each filled shape as a <path> whose style names its fill colour.
std::map<std::string, int> FilledPathsByColour(const std::string& svg) {
  std::map<std::string, int> counts;
  const std::regex fill(R"(<path[^>]*style="[^"]*fill:(rgb\([^)]*\)))");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), fill); it != std::sregex_iterator();
       ++it) {
    ++counts[(*it)[1]];
  }
  return counts;
}

TEST(SectionDrawing, SvgHasOneFilledRegionPerLayerPieceAndALegendEntry) {
  TempDir dir;
  const Section section = SampleSection(Lines(), {0.0, 2.0, 20.0, 2.0});
  const auto path = dir.path / "004 nitride.svg";
  ASSERT_TRUE(WriteSectionFile(section, SectionFormat::kSvg, path));
  const std::string svg = ReadFile(path);
  ASSERT_NE(svg.find("<svg"), std::string::npos);
  const auto fills = FilledPathsByColour(svg);
  // Region(s) of each layer plus its legend swatch; the resist is not shown at all.
  EXPECT_EQ(fills.at("rgb(25%,50%,75%)"), 1 + 1) << svg.substr(0, 2000);
  EXPECT_EQ(fills.at("rgb(100%,0%,0%)"), 1 + 1);
  EXPECT_EQ(fills.at("rgb(0%,100%,0%)"), 2 + 1);
  EXPECT_EQ(fills.count("rgb(0%,0%,100%)"), 0u);
}

TEST(SectionDrawing, PngAndPdfAreWrittenAndAFaultyPathFails) {
  TempDir dir;
  const Section section = SampleSection(Lines(), {0.0, 0.5, 20.0, 3.5});
  ASSERT_TRUE(WriteSectionFile(section, SectionFormat::kPng, dir.path / "a.png"));
  ASSERT_TRUE(WriteSectionFile(section, SectionFormat::kPdf, dir.path / "a.pdf"));
  ASSERT_TRUE(WriteSectionFile(section, SectionFormat::kCsv, dir.path / "a.csv"));
  EXPECT_EQ(ReadFile(dir.path / "a.png").substr(1, 3), "PNG");
  EXPECT_EQ(ReadFile(dir.path / "a.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(ReadFile(dir.path / "a.csv"), SectionCsv(section));
  for (const SectionFormat format :
       {SectionFormat::kSvg, SectionFormat::kPng, SectionFormat::kPdf, SectionFormat::kCsv}) {
    const auto bad = dir.path / "missing folder" / "x";
    EXPECT_FALSE(WriteSectionFile(section, format, bad));
    EXPECT_FALSE(std::filesystem::exists(bad));
  }
  // A device that refuses the bytes fails the write and is left in place.
  if (std::filesystem::is_character_file("/dev/full")) {
    for (const SectionFormat format : {SectionFormat::kCsv, SectionFormat::kPng}) {
      EXPECT_FALSE(WriteSectionFile(section, format, "/dev/full"));
      ASSERT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
  }
}

// In memory each drawing is its file's bytes (the PDF's creation time and Cairo's surface
// numbers aside).
TEST(SectionDrawing, InMemoryADrawingIsItsFilesBytes) {
  TempDir dir;
  const Section section = SampleSection(Lines(), {0.0, 0.5, 20.0, 3.5});
  const auto regions = AllLayerRegions(section);
  for (const SectionFormat format : {SectionFormat::kSvg, SectionFormat::kPng}) {
    const auto path = dir.path / ("m" + std::string(SectionExtension(format)));
    ASSERT_TRUE(WriteSectionFile(section, format, path));
    const std::optional<std::string> bytes = SectionDrawingBytes(section, regions, format);
    ASSERT_TRUE(bytes);
    // Cairo numbers its surfaces through the whole process, and an SVG names its own.
    const std::regex surface_id("surface[0-9]+");
    EXPECT_TRUE(std::regex_replace(*bytes, surface_id, "surface") ==
                std::regex_replace(ReadFile(path), surface_id, "surface"))
        << path;
  }
  const std::optional<std::string> pdf = SectionDrawingBytes(section, regions, SectionFormat::kPdf);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->substr(0, 5), "%PDF-");
  EXPECT_FALSE(SectionDrawingBytes(section, regions, SectionFormat::kCsv));
}

// True scale unless the structure is flatter than 1/20 of the cut: then about a quarter of
// the plot, by a round factor; --zscale fixes the factor.
TEST(SectionDrawing, VerticalExaggerationRule) {
  struct Case {
    const char* name;
    float dx;
    float base;  // substrate thickness
    float film;  // thickness of a film on it
    double zscale;
    double expected_k;  // 0: any K > 1 that fills about a quarter
    bool nanometres;    // the height axis spans less than 1 um
  };
  const Case cases[] = {
      {"tall: true scale", 20.0f, 1.0f, 1.0f, 0.0, 1.0, false},    // 2 um of 20: 1/10
      {"flat: exaggerated", 200.0f, 1.0f, 1.0f, 0.0, 0.0, false},  // 2 of 200
      {"flat, fixed", 200.0f, 1.0f, 1.0f, 3.0, 3.0, false},
      {"tall, fixed", 20.0f, 1.0f, 1.0f, 2.0, 2.0, false},
      {"small: nm axis", 4.0f, 0.05f, 0.02f, 0.0, 0.0, true},  // 70 nm of 4 um
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid grid = testing::WindowGrid(c.dx, c.dx / 4, 101);
    StructureSnapshot snapshot;
    snapshot.grid = grid;
    auto z = [](float v) { return [v](float, float) { return v; }; };
    snapshot.layers.push_back(
        LayerOf(0, NodeField(grid, z(0.0f)), NodeField(grid, z(c.base)), "SUB", 0.5f, 0.5f, 0.5f));
    snapshot.layers.push_back(LayerOf(1, NodeField(grid, z(c.base)),
                                      NodeField(grid, z(c.base + c.film)), "F", 0.5f, 0.5f, 0.5f));
    const Section section = SampleSection(snapshot, {0.0, c.dx / 8, c.dx, c.dx / 8});
    const auto regions = AllLayerRegions(section);
    const SectionView view =
        LayOutSection(section, regions, kSectionDrawingWidth, kSectionDrawingHeight, c.zscale);
    EXPECT_NEAR(view.scale_z / view.scale_x, view.exaggeration, 1e-9);
    const double drawn = (c.base + c.film) * view.scale_z;
    EXPECT_EQ(view.nanometres, c.nanometres);
    if (c.expected_k > 0.0) {
      EXPECT_EQ(view.exaggeration, c.expected_k);
    } else {
      EXPECT_GT(view.exaggeration, 1.0);
      EXPECT_GT(drawn, 0.15 * view.plot_height);
      EXPECT_LT(drawn, 0.40 * view.plot_height);
    }
    // The structure lies within the plot.
    EXPECT_GE(view.ToY(c.base + c.film), view.plot_top);
    EXPECT_LE(view.ToY(0.0), view.plot_top + view.plot_height);
    EXPECT_NEAR(view.ToX(section.length), view.plot_left + view.plot_width, 1e-9);
    EXPECT_NEAR(view.DistanceAt(view.ToX(0.3 * c.dx)), 0.3 * c.dx, 1e-9);
    EXPECT_NEAR(view.HeightAt(view.ToY(0.5 * c.base)), 0.5 * c.base, 1e-9);
  }
}

TEST(SectionDrawing, FormatWords) {
  EXPECT_EQ(ParseSectionFormat("svg"), SectionFormat::kSvg);
  EXPECT_EQ(ParseSectionFormat("pdf"), SectionFormat::kPdf);
  EXPECT_EQ(ParseSectionFormat("csv"), SectionFormat::kCsv);
  EXPECT_EQ(SectionExtension(SectionFormat::kPng), ".png");
  EXPECT_FALSE(ParseSectionFormat("SVG").has_value());
  EXPECT_FALSE(ParseSectionFormat("bmp").has_value());
}

}  // namespace
}  // namespace vorlen

namespace vorlen {
namespace {

// A section kept without its snapshot's arrays draws the same from the regions made
// while it still had them.
TEST(SectionDrawing, KeptRegionsDrawTheSameWithoutTheArrays) {
  TempDir dir;
  Section section = SampleSection(Lines(), {0.07, 0.3, 19.9, 3.7});
  ASSERT_TRUE(WriteSectionFile(section, SectionFormat::kSvg, dir.path / "whole.svg"));
  const auto regions = AllLayerRegions(section);
  for (SectionLayer& layer : section.layers) {
    layer.bottom_heights.reset();
    layer.top_heights.reset();
  }
  ASSERT_TRUE(WriteSectionFile(section, regions, SectionFormat::kSvg, dir.path / "kept.svg"));
  // Cairo numbers its surfaces and clips afresh in every file.
  auto drawing = [&](const char* name) {
    return std::regex_replace(ReadFile(dir.path / name), std::regex("(surface|clip)[0-9]+"), "$1");
  };
  EXPECT_EQ(drawing("kept.svg"), drawing("whole.svg"));
  // Without the arrays the ends between samples would only be interpolated.
  ASSERT_TRUE(WriteSectionFile(section, SectionFormat::kSvg, dir.path / "linear.svg"));
  EXPECT_NE(drawing("linear.svg"), drawing("whole.svg"));
}

}  // namespace
}  // namespace vorlen
