/*
 * Writes solids as binary STL, parses the bytes back and proves from the corner positions alone
 * that the surface is closed, faces outward and encloses the right volume. The parameterized test
 * does this for the full and the simplified mesh, with ParseStl supplying the facets and the full
 * solids serving as the reference for the volume. A separate test covers the 80-byte header, where
 * a text that begins with "solid" could make a reader take the file for ASCII.
 */
#include "export/stl_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "export/step_export.h"
#include "mesh/simplified_solid.h"
#include "snapshot_fixture.h"

namespace vorlen {
namespace {

using testing_support::FreshFolder;
using testing_support::ReadBytes;
using testing_support::SmallSnapshot;

using Point = std::array<float, 3>;

struct StlFile {
  std::string header;
  std::vector<std::array<Point, 4>> facets;  // normal, then the three corners
};

// The layout is an 80-byte header, a 4-byte count, then 50 bytes per facet: twelve floats (48
// bytes) and two further bytes that are skipped. The numbers are copied as they lie, so the host
// must be little-endian like the format.
StlFile ParseStl(const std::string& bytes) {
  StlFile stl;
  EXPECT_GE(bytes.size(), 84u);
  if (bytes.size() < 84) return stl;
  stl.header = bytes.substr(0, 80);
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  EXPECT_EQ(bytes.size(), 84u + 50u * count) << "the count must match the file's length";
  // The second condition stops at the end of a file that is too short for its count: facet 0 needs
  // 134 bytes.
  for (std::uint32_t t = 0; t < count && 84 + 50 * (t + 1) <= bytes.size(); ++t) {
    std::array<Point, 4> facet;
    std::memcpy(facet.data(), bytes.data() + 84 + 50 * t, 48);
    stl.facets.push_back(facet);
  }
  return stl;
}

class StlWriterTest : public testing::TestWithParam<ExportMesh> {};

TEST_P(StlWriterTest, WritesAClosedOutwardSolidByPositions) {
  const StructureSnapshot s = SmallSnapshot();
  const std::vector<ClosedSolid> solids = BuildStepSolids(s, GetParam());
  const std::vector<ClosedSolid> full = BuildStepSolids(s, ExportMesh::kFull);
  const auto folder = FreshFolder(GetParam() == ExportMesh::kFull ? "stl_full" : "stl_simplified");
  ASSERT_FALSE(WriteStepStl(s, solids, folder));
  // Solids and layers share their index. Layer 2 lies only in the margin and has no solid, so it
  // is left out.
  for (std::size_t i : {0u, 1u}) {
    const StlFile stl = ParseStl(ReadBytes(folder / (LayerFileStem(s.layers[i]) + ".stl")));
    ASSERT_EQ(stl.facets.size(), solids[i].TriangleCount());
    EXPECT_NE(stl.header.rfind("solid", 0), 0u) << "a binary STL must not look like ASCII";
    EXPECT_NE(stl.header.find(s.layers[i].legend_name), std::string::npos);
    // STL has no indices: the corners' positions must still meet, each edge both ways.
    std::map<std::pair<Point, Point>, int> balance;
    double volume = 0.0;
    for (const auto& f : stl.facets) {
      for (int k = 0; k < 3; ++k) {
        const Point& a = f[1 + k];
        const Point& b = f[1 + (k + 1) % 3];
        // Each edge is stored under its smaller corner first and counted +1 in that direction, -1
        // in the other. Two facets that share an edge run along it in opposite ways and cancel to
        // 0. The positions must be equal to the last bit, or the two edges get separate entries.
        if (a < b) {
          ++balance[{a, b}];
        } else {
          --balance[{b, a}];
        }
      }
      const Point& a = f[1];
      const Point& b = f[2];
      const Point& c = f[3];
      // Sums the signed volumes of the tetrahedra between the origin and each facet, a · (b × c) /
      // 6. The sum is positive only if the facets face outward, which is tested below.
      volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
                 double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
                 double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
                6.0;
      // The facet normal is the unit normal of the corners' winding.
      const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
      const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
      const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A facet without area has no normal; stopping here also avoids a division by zero.
      ASSERT_GT(length, 0.0);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[0][k], n[k] / length, 1e-5);
    }
    for (const auto& [edge, count] : balance) ASSERT_EQ(count, 0) << "open edge in layer " << i;
    EXPECT_NEAR(volume, EnclosedVolume(solids[i]), 1e-6 * std::abs(volume));
    EXPECT_GT(volume, 0.0);
    // The simplified solid stays within its bound of the full one over the same area.
    const Grid& g = s.grid;
    // Cells are one fewer than nodes each way: 9 x 6 cells of 0.25 x 0.25 give an area of 3.375.
    const double area = (g.grid_n - 2 * g.MarginNodesX() - 1) * (g.grid_m - 2 * g.MarginNodesY() - 1) *
                        double(g.spacing) * g.spacing;
    // Top and bottom may each be off by the height tolerance over the whole area, hence the factor
    // 2.
    EXPECT_NEAR(volume, EnclosedVolume(full[i]),
                1e-6 * std::abs(volume) + 2.0 * SolidHeightTolerance(g) * area);
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, StlWriterTest,
                         testing::Values(ExportMesh::kFull, ExportMesh::kSimplified),
                         [](const auto& info) {
                           // These names replace the default indices, so a failing case reads as
                           // Full or Simplified.
                           return info.param == ExportMesh::kFull ? "Full" : "Simplified";
                         });

TEST(StlWriter, KeepsAHeaderThatWouldReadAsTextOutOfTheWay) {
  const StructureSnapshot s = SmallSnapshot();
  const auto path = FreshFolder("stl_header") / "x.stl";
  ASSERT_FALSE(WriteStl(BuildClosedSolid(s.grid, s.layers[0]), "solid looking header", path));
  // The prefix "STL " takes 4 characters and the text 20, which makes 24.
  EXPECT_EQ(ParseStl(ReadBytes(path)).header.substr(0, 24), "STL solid looking header");
  const std::string long_header(200, 'h');
  ASSERT_FALSE(WriteStl(BuildClosedSolid(s.grid, s.layers[0]), long_header, path));
  // A text that does not begin with "solid" gets no prefix, and 200 characters are cut to the 80
  // that fit, so the count and facets stay at their offsets.
  EXPECT_EQ(ParseStl(ReadBytes(path)).header, std::string(80, 'h'));
}

}  // namespace
}  // namespace vorlen
