// The simplified surfaces against the full mesh they stand for: every node within the
// bound, the drawn area the same cell triangle for cell triangle, no crack between pieces,
// window edges and the front wall where the full mesh has them.

#include "mesh/simplified_surface.h"
#include "mesh/closed_solid.h"
#include "mesh/simplified_solid.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "base/message_log.h"
#include "base/parallel.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

// A layer's fields over a whole grid, with the window inside the margins.
struct Fields {
  NodeWindow window;
  std::vector<float> bottom, top;
  std::vector<std::uint8_t> hidden;  // empty: no bottom is hidden

  Fields(std::int32_t grid_n, std::int32_t grid_m, std::int32_t margin, float spacing)
      : window{grid_n, grid_m, spacing, margin, margin},
        bottom(static_cast<std::size_t>(grid_n) * static_cast<std::size_t>(grid_m), 0.0f),
        top(bottom.size(), 0.0f) {}
  LayerHeights Heights() const {
    LayerHeights heights;
    heights.bottom = bottom;
    heights.top = top;
    return heights;
  }
  // Sets bottom and top of every grid node from f(n, m) -> {bottom, top}.
  template <typename F>
  void Fill(F f) {
    for (std::int32_t m = 0; m < window.grid_m; ++m) {
      for (std::int32_t n = 0; n < window.grid_n; ++n) {
        const auto [b, t] = f(n, m);
        const std::size_t g = static_cast<std::size_t>(m) * window.grid_n + n;
        bottom[g] = b;
        top[g] = t;
      }
    }
  }
};

enum class Face { kBottom, kTop, kWall };

Face FaceOf(const MeshVertex& v) {
  if (v.normal[2] > 0.0f) return Face::kTop;
  if (v.normal[2] < 0.0f) return Face::kBottom;
  return Face::kWall;
}

// What the simplified mesh draws, checked against the fields it was made from.
struct Checked {
  std::int64_t triangles[3] = {0, 0, 0};
  double worst_error[2] = {0.0, 0.0};  // bottom, top: largest vertical distance at a node
};

// The full mesh draws the cell triangle of inner nodes a, b, d when one of them holds
// material (and, for the bottom, not all of them are hidden).
bool FullDraws(const Fields& f, Face face, std::size_t a, std::size_t b, std::size_t d) {
  auto material = [&](std::size_t g) { return f.top[g] - f.bottom[g] != 0.0f; };
  if (!(material(a) || material(b) || material(d))) return false;
  if (face == Face::kBottom && !f.hidden.empty() && f.hidden[a] && f.hidden[b] && f.hidden[d]) {
    return false;
  }
  return true;
}

// Rasterises every surface triangle at a point inside each of the full mesh's cell triangles
// (each must be covered exactly once where the full mesh draws and never elsewhere) and at
// the nodes (the bound), and looks for vertices inside edges (cracks).
Checked Check(const Fields& f, const MeshData& mesh, float bound) {
  Checked out;
  const NodeWindow& win = f.window;
  const std::int32_t w = win.Columns(), h = win.Rows();
  const double s = win.spacing;
  // Coverage counts per cell triangle and surface: index ((r * w + c) * 2 + k) * 2 + surface.
  std::vector<int> covered(static_cast<std::size_t>(w) * h * 4, 0);
  std::vector<bool> node_covered(static_cast<std::size_t>(w) * h * 2, false);
  std::set<std::pair<std::int64_t, int>> vertex_nodes;  // (node, surface)
  for (const MeshVertex& v : mesh.vertices) {
    const Face face = FaceOf(v);
    if (face == Face::kWall) continue;
    const double c = v.position[0] / s, r = v.position[1] / s;
    EXPECT_NEAR(c, std::round(c), 1e-3);
    EXPECT_NEAR(r, std::round(r), 1e-3);
    EXPECT_GE(std::lround(c), 0);
    EXPECT_LT(std::lround(c), w);
    EXPECT_GE(std::lround(r), 0);
    EXPECT_LT(std::lround(r), h);
    vertex_nodes.insert({std::lround(r) * w + std::lround(c), face == Face::kTop ? 1 : 0});
  }
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const MeshVertex* v[3] = {&mesh.vertices[mesh.indices[t]], &mesh.vertices[mesh.indices[t + 1]],
                              &mesh.vertices[mesh.indices[t + 2]]};
    const Face face = FaceOf(*v[0]);
    ++out.triangles[static_cast<int>(face)];
    if (face == Face::kWall) continue;
    EXPECT_EQ(FaceOf(*v[1]), face);
    EXPECT_EQ(FaceOf(*v[2]), face);
    const int surface = face == Face::kTop ? 1 : 0;
    double x[3], y[3], z[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = std::round(v[k]->position[0] / s);
      y[k] = std::round(v[k]->position[1] / s);
      z[k] = v[k]->position[2];
    }
    const double area2 = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    EXPECT_NE(area2, 0.0) << "degenerate triangle";
    if (area2 == 0.0) continue;
    auto bary = [&](double px, double py, double l[3]) {
      l[1] = ((px - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (py - y[0])) / area2;
      l[2] = ((x[1] - x[0]) * (py - y[0]) - (px - x[0]) * (y[1] - y[0])) / area2;
      l[0] = 1.0 - l[1] - l[2];
      return l[0] >= -1e-9 && l[1] >= -1e-9 && l[2] >= -1e-9;
    };
    const auto c_lo = static_cast<std::int32_t>(std::min({x[0], x[1], x[2]}));
    const auto c_hi = static_cast<std::int32_t>(std::max({x[0], x[1], x[2]}));
    const auto r_lo = static_cast<std::int32_t>(std::min({y[0], y[1], y[2]}));
    const auto r_hi = static_cast<std::int32_t>(std::max({y[0], y[1], y[2]}));
    const std::span<const float> field = surface == 1 ? std::span<const float>(f.top)
                                                      : std::span<const float>(f.bottom);
    for (std::int32_t r = r_lo; r <= r_hi; ++r) {
      for (std::int32_t c = c_lo; c <= c_hi; ++c) {
        double l[3];
        if (bary(c, r, l)) {
          const double zi = l[0] * z[0] + l[1] * z[1] + l[2] * z[2];
          const double error = std::fabs(zi - field[win.Node(r, c)]);
          out.worst_error[surface] = std::max(out.worst_error[surface], error);
          node_covered[(static_cast<std::size_t>(r) * w + c) * 2 + surface] = true;
          // A node strictly inside an edge that is a vertex of this surface: a crack.
          const bool on_edge = std::fabs(l[0]) < 1e-9 || std::fabs(l[1]) < 1e-9 || std::fabs(l[2]) < 1e-9;
          const bool corner = (c == x[0] && r == y[0]) || (c == x[1] && r == y[1]) || (c == x[2] && r == y[2]);
          if (on_edge && !corner && vertex_nodes.count({static_cast<std::int64_t>(r) * w + c, surface})) {
            ADD_FAILURE() << "vertex (" << c << ", " << r << ") inside an edge of surface " << surface;
          }
        }
        if (r == r_hi || c == c_hi) continue;
        // A point inside each of the full mesh's two cell triangles, off every line through
        // two nodes of a window this small.
        const double u = 0.3183098861837907, v = 0.2763932022500210;
        const double cx[2] = {c + u, c + 1.0 - v}, cy[2] = {r + v, r + 1.0 - u};
        for (int k = 0; k < 2; ++k) {
          if (bary(cx[k], cy[k], l)) ++covered[((static_cast<std::size_t>(r) * w + c) * 2 + k) * 2 + surface];
        }
      }
    }
  }
  for (std::int32_t r = 0; r + 1 < h; ++r) {
    for (std::int32_t c = 0; c + 1 < w; ++c) {
      const std::size_t a = win.Node(r, c), b = win.Node(r, c + 1), d = win.Node(r + 1, c),
                        e = win.Node(r + 1, c + 1);
      for (int surface = 0; surface < 2; ++surface) {
        const Face face = surface == 1 ? Face::kTop : Face::kBottom;
        const bool draws[2] = {FullDraws(f, face, a, b, d), FullDraws(f, face, b, e, d)};
        for (int k = 0; k < 2; ++k) {
          const int n = covered[((static_cast<std::size_t>(r) * w + c) * 2 + k) * 2 + surface];
          if (n != (draws[k] ? 1 : 0)) {
            ADD_FAILURE() << "cell (" << c << ", " << r << ") triangle " << k << " surface "
                          << surface << ": covered " << n << " times, full mesh draws "
                          << draws[k];
            return out;
          }
        }
      }
    }
  }
  EXPECT_LE(out.worst_error[0], bound * (1.0 + 1e-5) + 1e-6);
  EXPECT_LE(out.worst_error[1], bound * (1.0 + 1e-5) + 1e-6);
  return out;
}

// The front wall stands where the full mesh's does: its top edge meets the top surface's
// front vertices, and it spans exactly the front segments with material at one end.
void CheckWall(const Fields& f, const MeshData& mesh) {
  const NodeWindow& win = f.window;
  const double s = win.spacing;
  std::vector<int> spans(static_cast<std::size_t>(win.Columns()), 0);
  std::set<std::pair<long, float>> wall_tops, surface_fronts;
  for (const MeshVertex& v : mesh.vertices) {
    const long c = std::lround(v.position[0] / s);
    if (FaceOf(v) == Face::kTop && v.position[1] == 0.0f) surface_fronts.insert({c, v.position[2]});
    if (FaceOf(v) == Face::kWall && v.position[2] == f.top[win.Node(0, static_cast<std::int32_t>(c))]) {
      wall_tops.insert({c, v.position[2]});
    }
  }
  for (const auto& front : surface_fronts) EXPECT_TRUE(wall_tops.count(front)) << "column " << front.first;
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const MeshVertex& a = mesh.vertices[mesh.indices[t]];
    if (FaceOf(a) != Face::kWall) continue;
    long lo = win.Columns(), hi = -1;
    for (int k = 0; k < 3; ++k) {
      const long c = std::lround(mesh.vertices[mesh.indices[t + k]].position[0] / s);
      lo = std::min(lo, c), hi = std::max(hi, c);
    }
    for (long c = lo; c < hi; ++c) ++spans[static_cast<std::size_t>(c)];
  }
  for (std::int32_t c = 0; c + 1 < win.Columns(); ++c) {
    const bool drawn = f.top[win.Node(0, c)] != f.bottom[win.Node(0, c)] ||
                       f.top[win.Node(0, c + 1)] != f.bottom[win.Node(0, c + 1)];
    EXPECT_EQ(spans[static_cast<std::size_t>(c)], drawn ? 2 : 0) << "front segment " << c;
  }
}

TEST(SimplifiedSurface, FlatLayerIsTwoTrianglesPerFace) {
  Fields f(41, 27, 3, 0.5f);
  f.Fill([](std::int32_t, std::int32_t) { return std::pair{1.0f, 1.75f}; });
  const MeshData mesh = BuildSimplifiedMesh(f.Heights(), f.window, {0.001f, 0.01f});
  const Checked checked = Check(f, mesh, 0.001f);
  EXPECT_EQ(checked.triangles[0], 2);
  EXPECT_EQ(checked.triangles[1], 2);
  EXPECT_EQ(checked.triangles[2], 2);
  EXPECT_EQ(mesh.vertices.size(), 12u);
  CheckWall(f, mesh);
}

TEST(SimplifiedSurface, EmptyLayerHasNoTriangle) {
  Fields f(20, 20, 2, 0.5f);
  f.Fill([](std::int32_t n, std::int32_t m) {
    const float z = 0.1f * static_cast<float>(n + m);
    return std::pair{z, z};
  });
  const MeshData mesh = BuildSimplifiedMesh(f.Heights(), f.window, {0.001f, 0.01f});
  EXPECT_TRUE(mesh.indices.empty());
  EXPECT_TRUE(mesh.vertices.empty());
}

// Fields of different kinds, each checked for the bound, the drawn area and cracks.
struct FieldCase {
  const char* name;
  float bound;
  std::function<std::pair<float, float>(std::int32_t, std::int32_t, std::mt19937&)> f;
};

class SimplifiedFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(SimplifiedFields, BoundHoldsAndDrawnAreaIsTheFullMeshs) {
  const FieldCase& kase = GetParam();
  Fields f(73, 51, 4, 0.1f);
  std::mt19937 random(1234);
  f.Fill([&](std::int32_t n, std::int32_t m) { return kase.f(n, m, random); });
  const MeshData mesh = BuildSimplifiedMesh(f.Heights(), f.window, {kase.bound, 0.02f});
  Check(f, mesh, kase.bound);
  CheckWall(f, mesh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimplifiedFields,
    ::testing::Values(
        FieldCase{"noise", 0.002f,
                  [](std::int32_t, std::int32_t, std::mt19937& g) {
                    std::uniform_real_distribution<float> u(0.0f, 0.01f);
                    return std::pair{0.0f, 0.5f + u(g)};
                  }},
        FieldCase{"slope_and_bump", 0.001f,
                  [](std::int32_t n, std::int32_t m, std::mt19937&) {
                    const float x = static_cast<float>(n) * 0.1f, y = static_cast<float>(m) * 0.1f;
                    const float bump = 0.3f * std::exp(-((x - 4.0f) * (x - 4.0f) + (y - 2.5f) * (y - 2.5f)));
                    return std::pair{0.0f, 1.0f + 0.05f * x + bump};
                  }},
        FieldCase{"islands", 0.001f,
                  [](std::int32_t n, std::int32_t m, std::mt19937& g) {
                    // Patches of material with rounded, sloped edges and a few lone nodes.
                    std::uniform_int_distribution<int> lone(0, 400);
                    const float x = static_cast<float>(n) - 30.0f, y = static_cast<float>(m) - 25.0f;
                    const float r = std::sqrt(x * x + y * y);
                    float t = std::clamp((14.0f - r) * 0.05f, 0.0f, 0.4f);
                    if ((n / 9 + m / 7) % 3 == 0 && n > 50) t = 0.2f;
                    if (lone(g) == 0) t = 0.1f;
                    return std::pair{0.5f, 0.5f + t};
                  }},
        // Curved across one direction only: runs of single cells merge into strips.
        FieldCase{"ridge_along_rows", 0.001f,
                  [](std::int32_t, std::int32_t m, std::mt19937&) {
                    return std::pair{0.0f, 1.0f + 0.3f * std::sin(static_cast<float>(m) * 0.3f)};
                  }},
        FieldCase{"ridge_along_columns", 0.001f,
                  [](std::int32_t n, std::int32_t, std::mt19937&) {
                    return std::pair{0.0f, 1.0f + 0.3f * std::sin(static_cast<float>(n) * 0.3f)};
                  }},
        // Straight sloped walls along both directions: the outline merges into strips, the
        // corners and the cut-off lone nodes do not.
        FieldCase{"straight_edged_patches", 0.001f,
                  [](std::int32_t n, std::int32_t m, std::mt19937&) {
                    const bool inside = (n > 10 && n < 40 && m > 8 && m < 30) || (n > 50 && m > 20);
                    const bool lone = n == 5 && m == 40;
                    return std::pair{0.5f, inside || lone ? 0.9f : 0.5f};
                  }},
        FieldCase{"floating_bottom", 0.001f,
                  [](std::int32_t n, std::int32_t m, std::mt19937&) {
                    // A beam over a gap: the bottom steps up, the top is flat.
                    const bool over_gap = n > 20 && n < 50 && m > 10;
                    return std::pair{over_gap ? 2.0f : 1.0f, 2.5f};
                  }}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// A surface curved across rows (or columns) only is one strip per row (or column) of
// cells, not two triangles per cell; the same along the straight edges of a patch.
TEST(SimplifiedSurface, RunsOfSingleCellsBecomeStrips) {
  struct Case {
    const char* name;
    std::function<std::pair<float, float>(std::int32_t, std::int32_t)> f;
    int most_top_triangles;  // cell by cell: 1408, 3352 and 288
  };
  const Case cases[] = {
      {"ridge along rows", [](std::int32_t, std::int32_t m) {
         return std::pair{0.0f, 1.0f + 0.3f * std::sin(static_cast<float>(m) * 0.3f)};
       }, 250},
      {"ridge along columns", [](std::int32_t n, std::int32_t) {
         return std::pair{0.0f, 1.0f + 0.3f * std::sin(static_cast<float>(n) * 0.3f)};
       }, 350},
      {"patch with straight walls", [](std::int32_t n, std::int32_t m) {
         return std::pair{0.5f, n > 10 && n < 40 && m > 8 && m < 30 ? 0.9f : 0.5f};
       }, 240},
  };
  for (const Case& c : cases) {
    Fields f(73, 51, 4, 0.1f);
    f.Fill(c.f);
    const MeshData mesh = BuildSimplifiedMesh(f.Heights(), f.window, {0.001f, 0.02f});
    const Checked checked = Check(f, mesh, 0.001f);
    EXPECT_LE(checked.triangles[1], c.most_top_triangles) << c.name;
    CheckWall(f, mesh);
  }
}

TEST(SimplifiedSurface, HiddenBottomsAreLeftOut) {
  Fields f(40, 30, 2, 0.2f);
  f.Fill([](std::int32_t n, std::int32_t) {
    return std::pair{1.0f, n < 25 ? 1.5f : 1.25f};
  });
  // Hidden left of column 20: the layer lies on a lower one there, over a gap elsewhere.
  f.hidden.assign(f.bottom.size(), 0);
  for (std::int32_t m = 0; m < 30; ++m) {
    for (std::int32_t n = 0; n < 20; ++n) f.hidden[static_cast<std::size_t>(m) * 40 + n] = 1;
  }
  const MeshData mesh = BuildSimplifiedMesh(f.Heights(), f.window, {0.001f, 0.01f}, f.hidden);
  const Checked checked = Check(f, mesh, 0.001f);
  EXPECT_GT(checked.triangles[0], 0);
}

// A bottom is hidden where it lies exactly on a lower top with material; nodes a cell or
// more away from the layer's material are never flagged, so their changes leave the digest.
TEST(SimplifiedSurface, HiddenBottomsLieOnLowerMaterial) {
  Fields lower(12, 8, 1, 0.5f), upper(12, 8, 1, 0.5f), gap(12, 8, 1, 0.5f);
  lower.Fill([](std::int32_t n, std::int32_t) { return std::pair{0.0f, n < 6 ? 1.0f : 0.0f}; });
  // The upper layer holds material on columns 2..8, lying on the lower one left of 6.
  upper.Fill([](std::int32_t n, std::int32_t) {
    const float b = n < 6 ? 1.0f : 0.0f;
    return std::pair{b, n >= 2 && n <= 8 ? b + 0.5f : b};
  });
  gap.Fill([](std::int32_t, std::int32_t) { return std::pair{0.0f, 0.0f}; });
  const HiddenBottomMap map = HiddenBottoms(upper.Heights(), {gap.Heights(), lower.Heights()}, upper.window);
  for (std::int32_t m = 1; m < 7; ++m) {
    for (std::int32_t n = 1; n < 11; ++n) {
      const bool expected = n >= 1 && n < 6;  // on the lower layer's material, near the upper's
      EXPECT_EQ(map.flags[upper.window.Node(m - 1, n - 1)], expected ? 1 : 0) << n << ", " << m;
    }
  }
  // Window column 9 (grid column 10) is two cells from the material that ends at 8: whether
  // the upper layer's empty bottom there lies on the lower top changes nothing.
  const std::size_t away = upper.window.Node(3, 9);
  lower.top[away] = 1.0f;
  Fields on = upper, off = upper;
  on.bottom[away] = on.top[away] = 1.0f;
  off.bottom[away] = off.top[away] = 0.25f;
  EXPECT_EQ(HiddenBottoms(on.Heights(), {lower.Heights()}, on.window).digest,
            HiddenBottoms(off.Heights(), {lower.Heights()}, off.window).digest);
  EXPECT_NE(map.digest, HiddenBottoms(upper.Heights(), {}, upper.window).digest);
}

TEST(SimplifiedSurface, SameMeshForAnyThreadCount) {
  Fields f(301, 151, 5, 0.05f);
  f.Fill([](std::int32_t n, std::int32_t m) {
    const float x = static_cast<float>(n) * 0.05f, y = static_cast<float>(m) * 0.05f;
    const float t = std::max(0.0f, std::sin(x) * std::cos(y * 1.7f)) * 0.4f;
    return std::pair{0.0f, t};
  });
  const int before = ThreadCount();
  SetThreadCount(1);
  const MeshData one = BuildSimplifiedMesh(f.Heights(), f.window, {0.0005f, 0.01f});
  SetThreadCount(7);
  const MeshData seven = BuildSimplifiedMesh(f.Heights(), f.window, {0.0005f, 0.01f});
  SetThreadCount(before);
  ASSERT_EQ(one.vertices.size(), seven.vertices.size());
  EXPECT_EQ(one.indices, seven.indices);
  EXPECT_EQ(std::memcmp(one.vertices.data(), seven.vertices.data(),
                        one.vertices.size() * sizeof(MeshVertex)),
            0);
}

TEST(SimplifiedSurface, ToleranceFromThePictureScale) {
  // A 20 µm window drawn 1600 pixels wide: the front edge spans 1600 / 1.1 pixels.
  EXPECT_NEAR(HeightToleranceForPicture(20.0f, 1600, 0.25f), 0.25 * 20.0 * 1.1 / 1600.0, 1e-7);
  EXPECT_EQ(HeightToleranceForPicture(20.0f, 0, 0.25f), 0.0f);
}

// Every layer of a shipped example after its last step and after a middle one.
class SimplifiedExamples : public ::testing::TestWithParam<const char*> {};

TEST_P(SimplifiedExamples, BoundHoldsOnProcessedLayers) {
  const std::filesystem::path folder =
      std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / GetParam();
  if (!std::filesystem::exists(folder / "process.txt")) GTEST_SKIP() << "no example " << GetParam();
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  GdsDatabase database;
  ASSERT_EQ(ReadGdsFile(database, folder / "layout.gds", log), 0) << sink->Text();
  LayerStack stack(test::ReadProcessForSetup(folder / "process.txt", log), database, log);
  const float bound = HeightToleranceForPicture(stack.process.window_dx, 1600, 0.25f);
  const std::size_t middle = stack.process.steps.size() / 2;
  for (std::size_t i = 0; i < stack.process.steps.size(); ++i) {
    ExecuteStep(stack, stack.process.steps[i], log, std::filesystem::temp_directory_path());
    if (i != middle && i + 1 != stack.process.steps.size()) continue;
    for (const auto& layer : stack.layers) {
      if (layer == nullptr) continue;
      Fields f(stack.grid.grid_n, stack.grid.grid_m, 0, stack.grid.spacing);
      f.window.mx = static_cast<std::int32_t>(stack.grid.margin_x / stack.grid.spacing);
      f.window.my = static_cast<std::int32_t>(stack.grid.margin_y / stack.grid.spacing);
      f.bottom.assign(layer->bottom.begin(), layer->bottom.end());
      f.top.assign(layer->top.begin(), layer->top.end());
      SCOPED_TRACE(stack.process.steps[i].title + " / " + layer->legend_name);
      const MeshData mesh = BuildSimplifiedMesh(f.Heights(), f.window, {bound, 0.01f});
      Check(f, mesh, bound);
      CheckWall(f, mesh);
      // The closed solid on the same surfaces: watertight, and its volume within the bound
      // of the full solid's over the same area.
      const ClosedSolid solid = BuildSimplifiedSolid(stack.grid, layer->bottom, layer->top, bound);
      const ClosedSolid full = BuildClosedSolid(stack.grid, layer->bottom, layer->top);
      std::unordered_map<std::uint64_t, int> balance;
      for (std::size_t t = 0; t < solid.indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
          const std::uint64_t a = solid.indices[t + k], b = solid.indices[t + (k + 1) % 3];
          balance[std::min(a, b) << 32 | std::max(a, b)] += a < b ? 1 : -1;
        }
      }
      std::size_t open = 0;
      for (const auto& [edge, count] : balance) open += count != 0 ? 1 : 0;
      EXPECT_EQ(open, 0u) << "edges of the simplified solid not matched both ways";
      const double area = double(f.window.Columns() - 1) * (f.window.Rows() - 1) * stack.grid.spacing *
                          stack.grid.spacing;
      EXPECT_NEAR(EnclosedVolume(solid), EnclosedVolume(full), 2.0 * bound * area + 1e-6 * std::abs(EnclosedVolume(full)));
      EXPECT_LE(solid.TriangleCount(), full.TriangleCount());
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, SimplifiedExamples,
                         ::testing::Values("mems_cantilever", "cmos_stack", "low_coverage"));

}  // namespace
}  // namespace vorlen
