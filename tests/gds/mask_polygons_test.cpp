#include "gds/mask_polygons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "gds/gds_transform.h"
#include "gds_test_support.h"

namespace vorlen {
namespace {

using testing::GdsWriter;
using P = std::vector<GdsPoint>;

struct Extraction {
  ExtractionResult result;
  std::vector<std::string> lines;
};

// Runs the extraction of `cell` over a window given in database units (1 nm units, so
// 1000 per micrometre) with the given spacing in database units.
Extraction Extract(const GdsDatabase& db, const std::string& cell, float x0, float y0,
                   float width, float length, float spacing) {
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ExtractionRequest request{cell, x0 / 1000, y0 / 1000, width / 1000, length / 1000, spacing / 1000};
  Extraction e{ExtractMaskPolygons(request, log, db), {}};
  e.lines = sink->Lines();
  return e;
}

std::unique_ptr<testing::Loaded> Load(GdsWriter& w) {
  auto loaded = testing::LoadBytes(w.EndLibrary().Bytes());
  EXPECT_EQ(loaded->code, 0);
  return loaded;
}

// Window (1000, 1000) to (2000, 2000), minimum size 3.
TEST(MaskPolygonsTest, SelectionRulesAtTheEdgesAndBelowTheResolution) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("top");
  w.Rectangle(1, 900, 1500, 1100, 1600);    // crosses the left edge: taken whole
  w.Rectangle(2, 2000, 1500, 2100, 1600);   // touches the right edge: ignored
  w.Rectangle(3, 1500, 2000, 1600, 2100);   // touches the top edge: ignored
  w.Rectangle(4, 1200, 1200, 1202, 1300);   // 2 wide, below 3: skipped
  w.Rectangle(5, 1300, 1300, 1303, 1400);   // 3 wide: taken
  w.EndStructure();
  const auto loaded = Load(w);
  const Extraction e = Extract(loaded->db, "top", 1000, 1000, 1000, 1000, 3);
  ASSERT_EQ(e.result.gds_polygons.size(), 2u);
  EXPECT_EQ(e.result.gds_polygons[0].layer, 1u);
  EXPECT_EQ(e.result.gds_polygons[0].points,
            (P{{-100, 500}, {100, 500}, {100, 600}, {-100, 600}, {-100, 500}}));
  EXPECT_EQ(e.result.gds_polygons[1].layer, 5u);
  EXPECT_THAT(e.lines, ::testing::ElementsAre(
                           "", "Extracting polygons", "Extracted 2 polygons with smallest size 0.003 um",
                           "WARNING: skipped 1 polygons smaller than the resolution of 0.003 um"));
  const MaskPolygon& m = e.result.mask_polygons[0];
  EXPECT_DOUBLE_EQ(m.min_x, static_cast<float>(-100.0f * 0.001f));
  EXPECT_DOUBLE_EQ(m.max_y, static_cast<float>(600.0f * 0.001f));
  EXPECT_EQ(m.points.size(), 5u);

  // With a minimum of 2 the narrow one is taken too.
  EXPECT_EQ(Extract(loaded->db, "top", 1000, 1000, 1000, 1000, 2).result.gds_polygons.size(), 3u);
}

TEST(MaskPolygonsTest, EmptyWindowSaysItHoldsNoPolygon) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("top").Rectangle(1, 0, 0, 10, 10).EndStructure();
  const auto loaded = Load(w);
  const Extraction e = Extract(loaded->db, "top", 5000, 5000, 100, 100, 1);
  EXPECT_TRUE(e.result.mask_polygons.empty());
  EXPECT_EQ(e.lines.back(), "Extracted 0 polygons: the window holds no polygon of the cell");
}

TEST(MaskPolygonsTest, CoordinatesInMicrometresFromTheGridOrigin) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("top").Rectangle(1, 10500, 0, 11000, 700).EndStructure();
  const auto loaded = Load(w);
  const Extraction e = Extract(loaded->db, "top", 10000, 0, 5000, 5000, 1);
  ASSERT_EQ(e.result.mask_polygons.size(), 1u);
  EXPECT_EQ(e.result.mask_polygons[0].points[0].x, static_cast<double>(500.0f * 0.001f));
  EXPECT_NEAR(e.result.mask_polygons[0].points[0].x, 0.5, 1e-7);
  EXPECT_NEAR(e.result.mask_polygons[0].max_y, 0.7, 1e-7);
}

TEST(MaskPolygonsTest, MissingCellAndBadWindowFailTheSetup) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("top").Rectangle(1, 0, 0, 10, 10).EndStructure();
  const auto loaded = Load(w);
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  EXPECT_THROW(ExtractMaskPolygons({"nothere", 0, 0, 1, 1, 0.1f}, log, loaded->db), SetupError);
  EXPECT_EQ(sink->Lines().back(), "ERROR: Cell name nothere was not found in the GDS database");
  // 1e30 um is far beyond 64-bit nanometres.
  EXPECT_THROW(ExtractMaskPolygons({"top", 1e30f, 0, 1, 1, 0.1f}, log, loaded->db), SetupError);
  EXPECT_EQ(sink->Lines().back().rfind("ERROR: The window from (", 0), 0u) << sink->Lines().back();
  GdsDatabase no_units = {};
  EXPECT_THROW(ExtractMaskPolygons({"top", 0, 0, 1, 1, 0.1f}, log, no_units), SetupError);
}

// Depth first: own polygons, then each SREF, then each AREF instance with columns outer.
TEST(MaskPolygonsTest, OrderOfTheFlattenedPolygons) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("dot").Rectangle(9, 0, 0, 10, 10).EndStructure();
  w.BeginStructure("top");
  w.Aref("dot", 2, 2, {0, 0}, {200, 0}, {0, 200});
  w.Sref("dot", {500, 500});
  w.Rectangle(1, 300, 300, 310, 310);
  w.EndStructure();
  const auto loaded = Load(w);
  const Extraction e = Extract(loaded->db, "top", -50, -50, 1000, 1000, 1);
  std::vector<GdsPoint> firsts;
  for (const GdsPolygon& p : e.result.gds_polygons) firsts.push_back(p.points[0]);
  EXPECT_EQ(firsts, (P{{350, 350}, {550, 550}, {50, 50}, {50, 150}, {150, 50}, {150, 150}}));
}

// A mirrored and rotated hierarchy flattened by hand: mid is placed reflected and turned
// by 90 degrees, and places leaf turned by 90 degrees at (1000, 0). Under the reflection
// the inner turn runs the other way, so the two turns cancel: leaf lands at
// (x, 1000 - y). (Adding the angles would turn it by 180 degrees.)
TEST(MaskPolygonsTest, MirroredAndRotatedHierarchyFlattenedByHand) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("leaf").Boundary(1, {{0, 0}, {100, 0}, {0, 50}, {0, 0}}).EndStructure();
  w.BeginStructure("mid").Sref("leaf", {1000, 0}, {.angle_deg = 90}).EndStructure();
  w.BeginStructure("top").Sref("mid", {0, 0}, {.reflect = true, .angle_deg = 90}).EndStructure();
  const auto loaded = Load(w);
  const Extraction e = Extract(loaded->db, "top", -2000, -2000, 4000, 4000, 1);
  ASSERT_EQ(e.result.gds_polygons.size(), 1u);
  const P expected{{0, 1000}, {100, 1000}, {0, 950}, {0, 1000}};
  const P& got = e.result.gds_polygons[0].points;
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Relative to the window corner; the single-precision turns truncate by one at most.
    EXPECT_NEAR(got[i].x - 2000, expected[i].x, 1) << i;
    EXPECT_NEAR(got[i].y - 2000, expected[i].y, 1) << i;
  }
}

// A cell first reached reflected and turned keeps its true extent, so a later plain
// placement of it is found in a window the wrongly mirrored extent would have missed.
TEST(MaskPolygonsTest, CachedExtentOfAReflectedTurnDoesNotHidePolygons) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("A").Rectangle(1, 0, 0, 300, 100).EndStructure();
  w.BeginStructure("top");
  w.Sref("A", {0, 0}, {.reflect = true, .angle_deg = 90});
  w.Sref("A", {5000, 0});
  w.EndStructure();
  const auto loaded = Load(w);
  const GdsBox& extent = loaded->Cell("A").extent;
  EXPECT_NEAR(extent.min_x, 0, 1);
  EXPECT_NEAR(extent.min_y, 0, 1);
  EXPECT_NEAR(extent.max_x, 300, 1);
  EXPECT_NEAR(extent.max_y, 100, 1);
  const Extraction e = Extract(loaded->db, "top", 5100, 10, 100, 50, 1);
  EXPECT_EQ(e.result.gds_polygons.size(), 1u);
}

// An array of four billion instances costs what the window holds of it: passed over when
// far away, and only the instances under the window visited when it lies inside.
TEST(MaskPolygonsTest, HugeArrayOutsideTheWindowIsPassedOver) {
  GdsDatabase db;
  db.db_unit_um = 0.001;
  auto leaf = std::make_unique<GdsCell>();
  leaf->name = "leaf";
  leaf->boundaries.push_back(
      GdsBoundary::Make(*db.point_arena, 1, std::vector<GdsPoint>{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
  leaf->extent = {0, 0, 10, 10};
  leaf->extent_known = true;
  auto top = std::make_unique<GdsCell>();
  top->name = "top";
  GdsAref a;
  a.columns = a.rows = 65535;
  a.points[0] = {1000000, 1000000};
  a.points[1] = {1000000 + 65535 * 20, 1000000};
  a.points[2] = {1000000, 1000000 + 65535 * 20};
  a.target = leaf.get();
  top->arefs.push_back(a);
  a.points[1] = a.points[2] = a.points[0];  // flat: every instance at one point
  top->arefs.push_back(a);
  a.columns = a.rows = 2;
  a.points[0] = {0, 0};
  a.points[1] = {40, 0};
  a.points[2] = {0, 40};
  top->arefs.push_back(a);
  top->extent = {0, 0, 1000000 + 65535 * 20 + 10, 1000000 + 65535 * 20 + 10};
  top->extent_known = true;
  db.cells.push_back(std::move(leaf));
  db.cells.push_back(std::move(top));
  const Extraction e = Extract(db, "top", -5, -5, 100, 100, 1);
  EXPECT_EQ(e.result.gds_polygons.size(), 4u);
  // In units of 1 um, so that the window is exact in single precision.
  db.db_unit_um = 1.0;
  const float x = 1000000 + 20 * 1000 - 5, y = 1000000 + 20 * 3000 - 5;
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  const ExtractionResult inside = ExtractMaskPolygons({"top", x, y, 30, 30, 1}, log, db);
  std::vector<GdsPoint> firsts;
  for (const GdsPolygon& p : inside.gds_polygons) firsts.push_back(p.points[0]);
  EXPECT_EQ(firsts, (P{{5, 5}, {5, 25}, {25, 5}, {25, 25}}));
}

TEST(MaskPolygonsTest, PolygonLimitFailsTheSetup) {
  // 10,000,000 polygons through two arrays of one boundary: 2000 x 5000 instances.
  GdsDatabase db;
  db.db_unit_um = 0.001;
  auto leaf = std::make_unique<GdsCell>();
  leaf->name = "leaf";
  leaf->boundaries.push_back(
      GdsBoundary::Make(*db.point_arena, 1, std::vector<GdsPoint>{{0, 0}, {5, 0}, {5, 5}, {0, 0}}));
  leaf->extent = {0, 0, 5, 5};
  leaf->extent_known = true;
  auto top = std::make_unique<GdsCell>();
  top->name = "top";
  GdsAref a;
  a.columns = 2000;
  a.rows = 5000;
  a.points[1] = {2000 * 10, 0};
  a.points[2] = {0, 5000 * 10};
  a.target = leaf.get();
  top->arefs.push_back(a);
  top->extent = {0, 0, 20000, 50000};
  top->extent_known = true;
  db.cells.push_back(std::move(leaf));
  db.cells.push_back(std::move(top));
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  EXPECT_THROW(ExtractMaskPolygons({"top", -1, -1, 100, 100, 0.001f}, log, db), SetupError);
  EXPECT_EQ(sink->Lines().back(), "ERROR: Reached the maximum number of polygons");
}

}  // namespace
}  // namespace vorlen

namespace vorlen {
namespace {

// The flattening written down literally (recursive, every instance tested), to check the
// walk with its own stack and its bounded visit of large arrays.
struct ReferenceFlatten {
  std::int64_t min_x, min_y, max_x, max_y, min_size;
  std::vector<GdsPolygon> out;
  bool Overlaps(const GdsBox& b) const {
    return min_x < b.max_x && max_x > b.min_x && max_y > b.min_y && min_y < b.max_y;
  }
  void Walk(const GdsCell& cell, const GdsTransform& t) {
    for (const GdsBoundary& b : cell.boundaries) {
      const GdsBox box = TransformBox(b.box(), t);
      if (!Overlaps(box) || std::min(box.max_x - box.min_x, box.max_y - box.min_y) < min_size)
        continue;
      GdsPolygon& p = out.emplace_back();
      p.layer = b.layer;
      for (const GdsPoint& q : b.points()) {
        const GdsPoint m = TransformPoint(q, t);
        p.points.push_back({m.x - min_x, m.y - min_y});
      }
    }
    for (const GdsSref& s : cell.srefs) {
      const GdsTransform c = ChildTransform(t, s, s.origin);
      if (Overlaps(TransformBox(s.target->extent, c))) Walk(*s.target, c);
    }
    for (const GdsAref& a : cell.arefs) {
      const ArefLatticePoints l = ArefLattice(a);
      for (int i = 0; i < l.columns; ++i)
        for (int j = 0; j < l.rows; ++j) {
          const GdsTransform c = ChildTransform(t, a, l.Point(i, j));
          if (Overlaps(TransformBox(a.target->extent, c))) Walk(*a.target, c);
        }
    }
  }
};

// The reference for a request, with the area computed as the extraction defines it.
ReferenceFlatten ReferenceFor(const ExtractionRequest& q, double u) {
  const float x1 = q.grid_x0 + q.grid_width;
  const float y1 = q.grid_y0 + q.grid_length;
  return {static_cast<std::int64_t>(q.grid_x0 / u), static_cast<std::int64_t>(q.grid_y0 / u),
          static_cast<std::int64_t>(x1 / u), static_cast<std::int64_t>(y1 / u),
          static_cast<std::int64_t>(q.spacing / u), {}};
}

bool SamePolygons(const std::vector<GdsPolygon>& a, const std::vector<GdsPolygon>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].layer != b[i].layer || a[i].points != b[i].points) return false;
  return true;
}

TEST(MaskPolygonsTest, WindowsOverRotatedAndSkewedArraysMatchTheLiteralWalk) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("leaf").Boundary(1, {{0, 0}, {37, 0}, {0, 11}, {0, 0}}).EndStructure();
  w.BeginStructure("top");
  w.Aref("leaf", 60, 40, {0, 0}, {3000, 700}, {-900, 2000}, {.angle_deg = 33, .mag = 1.5});
  w.Aref("leaf", 50, 50, {0, 0}, {2500, 2500}, {-2500, 2500}, {.reflect = true, .angle_deg = 135});
  w.Aref("leaf", 80, 3, {-4000, 100}, {4000, 100}, {-4000, 160}, {.mag = 0.5});
  w.EndStructure();
  const auto loaded = Load(w);
  int nonempty = 0;
  for (float x0 : {-3000.0f, -512.0f, 0.0f, 777.0f}) {
    for (float y0 : {-2000.0f, 0.0f, 1333.0f}) {
      const Extraction e = Extract(loaded->db, "top", x0, y0, 700, 450, 1);
      ReferenceFlatten ref = ReferenceFor({"top", x0 / 1000, y0 / 1000, 0.7f, 0.45f, 0.001f},
                                          loaded->db.db_unit_um);
      ref.Walk(loaded->Cell("top"), GdsTransform{});
      EXPECT_TRUE(SamePolygons(e.result.gds_polygons, ref.out))
          << x0 << " " << y0 << ": " << e.result.gds_polygons.size() << " vs " << ref.out.size();
      nonempty += !ref.out.empty();
    }
  }
  EXPECT_GT(nonempty, 6);  // the windows do hit the arrays
}

TEST(MaskPolygonsTest, RealLayoutsMatchTheLiteralWalk) {
  struct Case {
    const char* file;
    const char* cell;
  };
  for (const Case& c : {Case{"kl_arefs.gds", nullptr}, Case{"kl_arefskew.gds", nullptr},
                        Case{"toped_aref45.gds", nullptr}, Case{"ihp_sram256x8.gds", nullptr},
                        Case{"gds2pov_full.gds", "gds2example"}}) {
    if (!std::filesystem::exists(testing::SharedGds(c.file))) GTEST_SKIP();
    const auto loaded = testing::LoadFile(testing::SharedGds(c.file));
    ASSERT_EQ(loaded->code, 0);
    // The last cell is the top in these files unless named.
    const GdsCell& top = c.cell ? loaded->Cell(c.cell) : *loaded->db.cells.back();
    const GdsBox& e = top.extent;
    const double u = loaded->db.db_unit_um;
    for (int part = 0; part < 4; ++part) {
      // A quarter-size window in each quadrant of the cell, in micrometres.
      const double w_dbu = static_cast<double>(e.max_x - e.min_x) / 3;
      const double h_dbu = static_cast<double>(e.max_y - e.min_y) / 3;
      const double x0 = static_cast<double>(e.min_x) + (part % 2) * w_dbu * 1.5;
      const double y0 = static_cast<double>(e.min_y) + (part / 2) * h_dbu * 1.5;
      ExtractionRequest request{top.name, static_cast<float>(x0 * u), static_cast<float>(y0 * u),
                                static_cast<float>(w_dbu * u), static_cast<float>(h_dbu * u),
                                static_cast<float>(u)};
      auto sink = std::make_shared<MemoryLogSink>();
      MessageLog log(sink);
      const ExtractionResult result = ExtractMaskPolygons(request, log, loaded->db);
      ReferenceFlatten ref = ReferenceFor(request, u);
      ref.Walk(top, GdsTransform{});
      EXPECT_TRUE(SamePolygons(result.gds_polygons, ref.out)) << c.file << " part " << part;
    }
  }
}

}  // namespace
}  // namespace vorlen
