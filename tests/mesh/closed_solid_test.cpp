#include "mesh/closed_solid.h"
#include "mesh/simplified_solid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.h"

namespace vorlen {
namespace {

// A 24 x 16 node grid with a margin of two nodes on each side: the window is 20 x 12
// nodes. The margins hold a thick slab that must never reach the solid.
constexpr std::int32_t kN = 24;
constexpr std::int32_t kM = 16;
constexpr std::int32_t kMargin = 2;
constexpr std::int32_t kW = kN - 2 * kMargin;
constexpr std::int32_t kH = kM - 2 * kMargin;
constexpr float kSpacing = 0.5f;

Grid TestGrid() {
  Grid grid;
  grid.grid_n = kN;
  grid.grid_m = kM;
  grid.spacing = kSpacing;
  grid.grid_x0 = -3.0f;
  grid.grid_y0 = 7.0f;
  grid.grid_width = (kN - 1) * kSpacing;
  grid.grid_length = (kM - 1) * kSpacing;
  // Half a node more than the margin: the truncation gives exactly kMargin nodes.
  grid.margin_x = (kMargin + 0.5f) * kSpacing;
  grid.margin_y = (kMargin + 0.5f) * kSpacing;
  return grid;
}

struct Heights {
  std::vector<float> bottom;
  std::vector<float> top;
};

// Bottom and top at window node (r, c), 0 <= r < kH, 0 <= c < kW; margin nodes get a
// slab 50 um thick.
using HeightRule = std::function<std::pair<float, float>(std::int32_t r, std::int32_t c)>;

Heights MakeHeights(const HeightRule& rule) {
  const Grid grid = TestGrid();
  Heights h{std::vector<float>(grid.NodeCount(), 0.0f), std::vector<float>(grid.NodeCount(), 50.0f)};
  for (std::int32_t r = 0; r < kH; ++r) {
    for (std::int32_t c = 0; c < kW; ++c) {
      const auto [bottom, top] = rule(r, c);
      const std::size_t g = grid.Index(c + kMargin, r + kMargin);
      h.bottom[g] = bottom;
      h.top[g] = top;
    }
  }
  return h;
}

// Thickness integrated over the window for a thickness that varies along x only: the
// trapezoid rule along x is exact for the triangles' linear interpolation.
double IntegrateAlongX(const std::function<double(std::int32_t c)>& thickness) {
  double sum = 0.0;
  for (std::int32_t c = 0; c + 1 < kW; ++c) sum += 0.5 * (thickness(c) + thickness(c + 1));
  return sum * kSpacing * (kH - 1) * kSpacing;
}

constexpr double kArea = (kW - 1) * kSpacing * (kH - 1) * kSpacing;
constexpr double kCell = kSpacing * kSpacing;  // the integral of one inner node's hat

bool InHole(std::int32_t r, std::int32_t c) {
  // Two openings of 4 x 3 and 2 x 2 nodes, both away from the window's edges.
  return (r >= 3 && r < 6 && c >= 4 && c < 8) || (r >= 7 && r < 9 && c >= 13 && c < 15);
}

struct SolidCase {
  std::string name;
  HeightRule rule;
  double volume;  // um^3, expected
};

std::vector<SolidCase> SolidCases() {
  return {
      {"FlatFilm", [](auto, auto) { return std::pair{1.0f, 1.5f}; }, kArea * 0.5},
      {"Trench",  // a trench 0.6 um deep in a 1 um film over columns 6..11
       [](auto, std::int32_t c) {
         return std::pair{0.0f, c >= 6 && c < 12 ? 0.4f : 1.0f};
       },
       IntegrateAlongX([](std::int32_t c) { return c >= 6 && c < 12 ? 0.4 : 1.0; })},
      {"TrenchThroughTheFilm",  // two separate parts
       [](auto, std::int32_t c) {
         return std::pair{0.25f, c >= 6 && c < 12 ? 0.25f : 1.0f};
       },
       IntegrateAlongX([](std::int32_t c) { return c >= 6 && c < 12 ? 0.0 : 0.75; })},
      {"ResistWithHoles",
       [](std::int32_t r, std::int32_t c) {
         return InHole(r, c) ? std::pair{2.0f, 2.0f} : std::pair{2.0f, 3.2f};
       },
       1.2 * (kArea - (12 + 4) * kCell)},
      {"ReleasedBeam",  // anchor on the substrate for c < 5, the beam 1.5 um above it
       [](auto, std::int32_t c) { return c < 5 ? std::pair{0.0f, 2.0f} : std::pair{1.5f, 2.0f}; },
       IntegrateAlongX([](std::int32_t c) { return c < 5 ? 2.0 : 0.5; })},
      {"SingleNode",
       [](std::int32_t r, std::int32_t c) {
         return r == 5 && c == 9 ? std::pair{1.0f, 1.3f} : std::pair{1.0f, 1.0f};
       },
       0.3 * kCell},
      {"TwoNodesTouchingAcrossTheDiagonal",  // the diagonal between them carries four faces
       [](std::int32_t r, std::int32_t c) {
         const bool held = (r == 5 && c == 9) || (r == 6 && c == 10);
         return held ? std::pair{1.0f, 1.4f} : std::pair{1.0f, 1.0f};
       },
       2 * 0.4 * kCell},
      {"SlopedTopAndBottom",  // both surfaces tilt along x, the thickness stays linear
       [](auto, std::int32_t c) {
         return std::pair{0.1f * static_cast<float>(c), 1.0f + 0.15f * static_cast<float>(c)};
       },
       IntegrateAlongX([](std::int32_t c) {
         return (1.0f + 0.15f * static_cast<float>(c)) - 0.1f * static_cast<float>(c);
       })},
  };
}

// Every directed edge must be matched by the same edge the other way.
void ExpectWatertight(const ClosedSolid& solid) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> balance;
  for (std::size_t i = 0; i < solid.indices.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = solid.indices[i + k];
      const std::uint32_t b = solid.indices[i + (k + 1) % 3];
      ASSERT_NE(a, b) << "triangle " << i / 3 << " repeats a vertex";
      ASSERT_LT(a, solid.VertexCount());
      if (a < b) {
        ++balance[{a, b}];
      } else {
        --balance[{b, a}];
      }
    }
  }
  int open = 0;
  for (const auto& [edge, count] : balance) {
    if (count != 0) ++open;
  }
  EXPECT_EQ(open, 0) << "edges not crossed equally often both ways";
}

void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.name; }

class ClosedSolidTest : public testing::TestWithParam<SolidCase> {};

TEST_P(ClosedSolidTest, IsWatertightAndEnclosesTheIntegratedThickness) {
  const Heights h = MakeHeights(GetParam().rule);
  const ClosedSolid solid = BuildClosedSolid(TestGrid(), h.bottom, h.top);
  ASSERT_FALSE(solid.Empty());
  ExpectWatertight(solid);
  // Outward orientation makes the volume positive; a flipped part would subtract.
  EXPECT_NEAR(EnclosedVolume(solid), GetParam().volume, 1e-4 * GetParam().volume);
}

TEST_P(ClosedSolidTest, StaysInsideTheWindowInLayoutCoordinates) {
  const Heights h = MakeHeights(GetParam().rule);
  const Grid grid = TestGrid();
  const ClosedSolid solid = BuildClosedSolid(grid, h.bottom, h.top);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (std::size_t i = 0; i < solid.positions.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], solid.positions[i]);
    hi[i % 3] = std::max(hi[i % 3], solid.positions[i]);
  }
  EXPECT_GE(lo[0], grid.NodeX(kMargin));
  EXPECT_LE(hi[0], grid.NodeX(kN - 1 - kMargin));
  EXPECT_GE(lo[1], grid.NodeY(kMargin));
  EXPECT_LE(hi[1], grid.NodeY(kM - 1 - kMargin));
  EXPECT_LT(hi[2], 50.0f) << "the margin's slab leaked in";
}

// The rows are cut into bands on several threads, the faces into chunks for the normals;
// the solid is the one of a single pass (one thread), vertex numbers and triangle order
// alike, alone or built with other layers, and so are its normals, bit for bit.
TEST_P(ClosedSolidTest, IsTheSameForAnyNumberOfThreads) {
  const Heights h = MakeHeights(GetParam().rule);
  // Beside it a rough layer, whose normals are sums of many unequal faces: summed in
  // another order they round differently.
  const Heights rough = MakeHeights([](std::int32_t r, std::int32_t c) {
    return std::pair{0.1f * std::sin(1.3f * r + 0.7f * c), 1.0f + 0.37f * std::cos(0.9f * r - 1.7f * c)};
  });
  const int before = ThreadCount();
  SetThreadCount(1);
  const ClosedSolid single = BuildClosedSolid(TestGrid(), h.bottom, h.top);
  const auto single_normals = SurfaceVertexNormals(single);
  const auto rough_normals = SurfaceVertexNormals(BuildClosedSolid(TestGrid(), rough.bottom, rough.top));
  for (const int threads : {2, 3, 16}) {  // 8 bands, then one row per band
    SCOPED_TRACE(threads);
    SetThreadCount(threads);
    const std::vector<SolidHeights> layers = {{rough.bottom, rough.top}, {h.bottom, h.top}};
    const std::vector<ClosedSolid> solids = BuildClosedSolids(TestGrid(), layers);
    ASSERT_EQ(solids.size(), 2u);
    EXPECT_TRUE(solids[1].positions == single.positions);
    EXPECT_TRUE(solids[1].indices == single.indices);
    EXPECT_EQ(solids[1].surface_index_count, single.surface_index_count);
    const auto normals = SurfaceVertexNormals(solids[1]);
    ASSERT_EQ(normals.size(), single_normals.size());
    EXPECT_EQ(std::memcmp(normals.data(), single_normals.data(), normals.size() * sizeof normals[0]), 0);
    const auto rough_now = SurfaceVertexNormals(solids[0]);
    ASSERT_EQ(rough_now.size(), rough_normals.size());
    EXPECT_EQ(std::memcmp(rough_now.data(), rough_normals.data(), rough_now.size() * sizeof rough_now[0]), 0);
  }
  SetThreadCount(before);
}

// The simplified solid covers the same area with surfaces within the bound: watertight,
// and its volume within twice the bound times the window's area of the full solid's
// (exactly the full solid's at a bound of 0, where only flat rectangles merge).
TEST_P(ClosedSolidTest, SimplifiedIsWatertightAndEnclosesTheIntegratedThicknessWithinItsBound) {
  const Heights h = MakeHeights(GetParam().rule);
  for (const float tolerance : {0.0f, 0.01f, 0.2f}) {
    SCOPED_TRACE(tolerance);
    const ClosedSolid solid = BuildSimplifiedSolid(TestGrid(), h.bottom, h.top, tolerance);
    ASSERT_FALSE(solid.Empty());
    ExpectWatertight(solid);
    EXPECT_NEAR(EnclosedVolume(solid), GetParam().volume,
                1e-4 * GetParam().volume + 2.0 * tolerance * kArea);
    EXPECT_LE(solid.TriangleCount(), BuildClosedSolid(TestGrid(), h.bottom, h.top).TriangleCount());
  }
}

INSTANTIATE_TEST_SUITE_P(Structures, ClosedSolidTest, testing::ValuesIn(SolidCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ClosedSolid, HasNoFacesWhereTheLayerIsAbsent) {
  const Heights h = MakeHeights([](std::int32_t r, std::int32_t c) {
    return InHole(r, c) ? std::pair{2.0f, 2.0f} : std::pair{2.0f, 3.2f};
  });
  const Grid grid = TestGrid();
  const ClosedSolid solid = BuildClosedSolid(grid, h.bottom, h.top);
  for (std::size_t i = 0; i < solid.indices.size(); i += 3) {
    double x = 0.0, y = 0.0;
    for (int k = 0; k < 3; ++k) {
      x += solid.positions[3 * solid.indices[i + k]] / 3.0;
      y += solid.positions[3 * solid.indices[i + k] + 1] / 3.0;
    }
    // The cell the face lies over: every face over a cell whose four nodes are open is
    // a fault (a wall's centroid lies on a cell edge and counts for both cells there).
    const auto c = static_cast<std::int32_t>(std::floor((x - grid.NodeX(kMargin)) / kSpacing));
    const auto r = static_cast<std::int32_t>(std::floor((y - grid.NodeY(kMargin)) / kSpacing));
    const bool open = InHole(r, c) && InHole(r + 1, c) && InHole(r, c + 1) && InHole(r + 1, c + 1);
    EXPECT_FALSE(open) << "face " << i / 3 << " over the opening at cell " << r << ", " << c;
  }
}

TEST(ClosedSolid, IsEmptyForALayerAbsentFromTheWindow) {
  const Heights h = MakeHeights([](auto, auto) { return std::pair{1.0f, 1.0f}; });
  EXPECT_TRUE(BuildClosedSolid(TestGrid(), h.bottom, h.top).Empty());
  // A grid too small for a single cell, and arrays shorter than the grid.
  Grid narrow = TestGrid();
  narrow.grid_n = 2 * kMargin + 1;
  EXPECT_TRUE(BuildClosedSolid(narrow, h.bottom, h.top).Empty());
  EXPECT_TRUE(BuildClosedSolid(TestGrid(), {}, {}).Empty());
  EXPECT_TRUE(BuildClosedSolid(TestGrid(), LayerSnapshot{}).Empty());
}

TEST(ClosedSolid, ShadedMeshHasSharpOutwardNormals) {
  const Heights h = MakeHeights([](auto, auto) { return std::pair{1.0f, 1.5f}; });
  const Grid grid = TestGrid();
  const ClosedSolid solid = BuildClosedSolid(grid, h.bottom, h.top);
  const MeshData mesh = ShadedSolidMesh(solid);
  ASSERT_EQ(mesh.indices.size(), solid.indices.size());
  const float x0 = grid.NodeX(kMargin), x1 = grid.NodeX(kN - 1 - kMargin);
  const float y0 = grid.NodeY(kMargin), y1 = grid.NodeY(kM - 1 - kMargin);
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    const MeshVertex& vertex = mesh.vertices[v];
    float expected[3] = {0.0f, 0.0f, 0.0f};
    if (v < solid.VertexCount()) {  // top or bottom face: straight up or down
      expected[2] = vertex.position[2] == 1.5f ? 1.0f : -1.0f;
    } else if (vertex.position[0] == x0 || vertex.position[0] == x1) {
      // A corner's vertex lies on two walls; its triangle says which.
      continue;
    } else {
      expected[1] = vertex.position[1] == y0 ? -1.0f : 1.0f;
      ASSERT_TRUE(vertex.position[1] == y0 || vertex.position[1] == y1);
    }
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(vertex.normal[k], expected[k]) << "vertex " << v;
  }
  // Every wall triangle's normals agree with its winding.
  for (std::size_t i = solid.surface_index_count; i < mesh.indices.size(); i += 3) {
    const float* a = mesh.vertices[mesh.indices[i]].position;
    const float* b = mesh.vertices[mesh.indices[i + 1]].position;
    const float* c = mesh.vertices[mesh.indices[i + 2]].position;
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const float* normal = mesh.vertices[mesh.indices[i]].normal;
    EXPECT_GT(n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2], 0.0f);
    const float outward_x = a[0] == x0 && b[0] == x0 ? -1.0f : (a[0] == x1 && b[0] == x1 ? 1.0f : 0.0f);
    if (outward_x != 0.0f) {
      EXPECT_FLOAT_EQ(normal[0], outward_x);
    }
  }
}

TEST(ClosedSolid, ShadedMeshNormalsAreUnitWhereTopAndBottomMeet) {
  const Heights h = MakeHeights([](std::int32_t r, std::int32_t c) {
    return r == 5 && c == 9 ? std::pair{1.0f, 1.3f} : std::pair{1.0f, 1.0f};
  });
  const MeshData mesh = ShadedSolidMesh(BuildClosedSolid(TestGrid(), h.bottom, h.top));
  ASSERT_FALSE(mesh.vertices.empty());
  for (const MeshVertex& v : mesh.vertices) {
    const float length = std::sqrt(v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] +
                                   v.normal[2] * v.normal[2]);
    EXPECT_NEAR(length, 1.0f, 1e-5f);
  }
}

// The height of the triangles of `indices` [begin, end) over layout point (x, y), or
// nothing where none lies over it.
std::optional<double> HeightOver(const ClosedSolid& solid, std::size_t begin, std::size_t end,
                                 double x, double y) {
  const float* p = solid.positions.data();
  for (std::size_t i = begin; i < end; i += 3) {
    const float* a = p + 3 * std::size_t{solid.indices[i]};
    const float* b = p + 3 * std::size_t{solid.indices[i + 1]};
    const float* c = p + 3 * std::size_t{solid.indices[i + 2]};
    const double d = (double(b[1]) - c[1]) * (double(a[0]) - c[0]) + (double(c[0]) - b[0]) * (double(a[1]) - c[1]);
    if (d == 0.0) continue;
    const double u = ((double(b[1]) - c[1]) * (x - c[0]) + (double(c[0]) - b[0]) * (y - c[1])) / d;
    const double v = ((double(c[1]) - a[1]) * (x - c[0]) + (double(a[0]) - c[0]) * (y - c[1])) / d;
    const double w = 1.0 - u - v;
    constexpr double kEdge = -1e-9;
    if (u >= kEdge && v >= kEdge && w >= kEdge) return u * a[2] + v * b[2] + w * c[2];
  }
  return std::nullopt;
}

TEST(SimplifiedSolid, KeepsEveryNodeWithinTheBoundWithFewerTriangles) {
  // A dome on a film, and a bowl under it: both surfaces curve, the thickness too.
  const auto dome = [](std::int32_t r, std::int32_t c) {
    const double dx = (c - 9.5) / 10.0, dy = (r - 5.5) / 6.0;
    const auto bump = static_cast<float>(0.8 * std::exp(-3.0 * (dx * dx + dy * dy)));
    return std::pair{0.5f - 0.5f * bump, 2.0f + bump};
  };
  const Heights h = MakeHeights(dome);
  const Grid grid = TestGrid();
  const std::size_t full = BuildClosedSolid(grid, h.bottom, h.top).TriangleCount();
  for (const float tolerance : {0.002f, 0.05f, 0.3f}) {
    SCOPED_TRACE(tolerance);
    const ClosedSolid solid = BuildSimplifiedSolid(grid, h.bottom, h.top, tolerance);
    ExpectWatertight(solid);
    EXPECT_LE(solid.TriangleCount(), full);
    if (tolerance >= 0.05f) {
      EXPECT_LT(solid.TriangleCount(), full);
    }
    // The top faces come first, then as many bottom faces.
    const std::size_t half = solid.surface_index_count / 2;
    for (std::int32_t r = 0; r < kH; ++r) {
      for (std::int32_t c = 0; c < kW; ++c) {
        const double x = grid.NodeX(kMargin + c), y = grid.NodeY(kMargin + r);
        const auto [bottom, top] = dome(r, c);
        const auto t = HeightOver(solid, 0, half, x, y);
        const auto b = HeightOver(solid, half, solid.surface_index_count, x, y);
        ASSERT_TRUE(t && b) << "node " << r << ", " << c << " is not covered";
        EXPECT_NEAR(*t, top, tolerance + 1e-5) << "top at node " << r << ", " << c;
        EXPECT_NEAR(*b, bottom, tolerance + 1e-5) << "bottom at node " << r << ", " << c;
      }
    }
  }
  // A flat film is its two rectangles and the walls around them.
  const Heights flat = MakeHeights([](auto, auto) { return std::pair{1.0f, 1.5f}; });
  const ClosedSolid slab = BuildSimplifiedSolid(grid, flat.bottom, flat.top, 0.0f);
  EXPECT_EQ(slab.surface_index_count, 3u * 4u);
  EXPECT_EQ(slab.VertexCount(), 8u);
}

TEST(SimplifiedSolid, HasNoFacesWhereTheLayerIsAbsentAndNothingForAnAbsentLayer) {
  const Heights h = MakeHeights([](std::int32_t r, std::int32_t c) {
    return InHole(r, c) ? std::pair{2.0f, 2.0f} : std::pair{2.0f, 3.2f};
  });
  const Grid grid = TestGrid();
  const ClosedSolid solid = BuildSimplifiedSolid(grid, h.bottom, h.top, 0.01f);
  for (std::size_t i = 0; i < solid.surface_index_count; i += 3) {
    double x = 0.0, y = 0.0;
    for (int k = 0; k < 3; ++k) {
      x += solid.positions[3 * solid.indices[i + k]] / 3.0;
      y += solid.positions[3 * solid.indices[i + k] + 1] / 3.0;
    }
    const auto c = static_cast<std::int32_t>(std::floor((x - grid.NodeX(kMargin)) / kSpacing));
    const auto r = static_cast<std::int32_t>(std::floor((y - grid.NodeY(kMargin)) / kSpacing));
    const bool open = InHole(r, c) && InHole(r + 1, c) && InHole(r, c + 1) && InHole(r + 1, c + 1);
    EXPECT_FALSE(open) << "face " << i / 3 << " over the opening at cell " << r << ", " << c;
  }
  const Heights none = MakeHeights([](auto, auto) { return std::pair{1.0f, 1.0f}; });
  EXPECT_TRUE(BuildSimplifiedSolid(grid, none.bottom, none.top, 0.01f).Empty());
  EXPECT_TRUE(BuildSimplifiedSolid(grid, {}, {}, 0.01f).Empty());
  EXPECT_TRUE(BuildSimplifiedSolid(grid, LayerSnapshot{}, 0.01f).Empty());
}

}  // namespace
}  // namespace vorlen
