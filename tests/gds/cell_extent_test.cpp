#include "gds/cell_extent.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gds/gds_transform.h"
#include "gds/mask_polygons.h"
#include "gds_test_support.h"

namespace vorlen {
namespace {

using testing::GdsWriter;
using testing::LoadBytes;

// The extent algorithm written down literally, recursion and all, to check the walk with
// its own stack and the shortcut for the instances of an AREF of a known cell.
GdsBox ReferenceExtent(GdsCell& cell, const GdsTransform& t) {
  if (cell.extent_known) return TransformBox(cell.extent, t);
  GdsBox box{0, 0, 0, 0};
  for (const GdsBoundary& b : cell.boundaries) ExtendBox(box, b.box());
  box = TransformBox(box, t);
  for (const GdsSref& s : cell.srefs)
    ExtendBox(box, ReferenceExtent(*s.target, ChildTransform(t, s, s.origin)));
  for (const GdsAref& a : cell.arefs) {
    const ArefLatticePoints l = ArefLattice(a);
    for (int c = 0; c < l.columns; ++c)
      for (int r = 0; r < l.rows; ++r)
        ExtendBox(box, ReferenceExtent(*a.target, ChildTransform(t, a, l.Point(c, r))));
  }
  cell.extent = TransformBox(box, t, true);
  cell.extent_known = true;
  return box;
}

std::vector<GdsBox> ReferenceExtents(GdsDatabase& db) {
  for (auto& cell : db.cells) {
    cell->extent_known = false;
    cell->extent = GdsBox{};
  }
  std::vector<GdsBox> out;
  for (auto& cell : db.cells) {
    ReferenceExtent(*cell, GdsTransform{});
    out.push_back(cell->extent);
  }
  return out;
}

std::vector<GdsBox> Extents(const GdsDatabase& db) {
  std::vector<GdsBox> out;
  for (const auto& cell : db.cells) out.push_back(cell->extent);
  return out;
}

TEST(CellExtentTest, ReportOfSmallCells) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("empty").EndStructure();
  w.BeginStructure("offset").Rectangle(1, 100, 100, 200, 300).EndStructure();  // origin inside
  w.BeginStructure("leaf").Rectangle(1, 0, 0, 10, 20).EndStructure();
  w.BeginStructure("mirrored").Sref("leaf", {0, 0}, {.reflect = true}).EndStructure();
  w.BeginStructure("array").Aref("leaf", 3, 2, {0, 0}, {300, 0}, {0, 200}).EndStructure();
  w.BeginStructure("turned").Sref("leaf", {0, 0}, {.angle_deg = 90}).EndStructure();
  w.EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  EXPECT_THAT(loaded->Report(),
              ::testing::ElementsAre("--> \"empty\" with size dx = 0 by dy = 0",
                                     "--> \"offset\" with size dx = 200 by dy = 300",
                                     "--> \"leaf\" with size dx = 10 by dy = 20",
                                     "--> \"mirrored\" with size dx = 10 by dy = 20",
                                     "--> \"array\" with size dx = 210 by dy = 120",
                                     "--> \"turned\" with size dx = 20 by dy = 9"));
  EXPECT_EQ(loaded->Cell("mirrored").extent, (GdsBox{0, -20, 10, 0}));
  EXPECT_EQ(loaded->Cell("empty").extent, (GdsBox{0, 0, 0, 0}));
  // (10, 0) lands at (0, 9) through the single-precision quarter turn.
  EXPECT_EQ(loaded->Cell("turned").extent, (GdsBox{-20, 0, 0, 9}));
}

// Sizes do not depend on the order of the cells while no cell is first reached through
// a rotation or magnification.
TEST(CellExtentTest, OrderOfCellsDoesNotChangeSizes) {
  auto build = [](bool leaves_first) {
    GdsWriter w;
    w.BeginLibrary();
    auto leaves = [&] {
      w.BeginStructure("a").Rectangle(1, -5, 0, 40, 30).EndStructure();
      w.BeginStructure("b").Sref("a", {100, 0}, {.reflect = true}).Rectangle(2, 0, 0, 7, 7);
      w.EndStructure();
    };
    if (leaves_first) leaves();
    w.BeginStructure("top").Sref("b", {0, 1000}).Aref("a", 4, 4, {0, 0}, {400, 0}, {0, 400});
    w.EndStructure();
    if (!leaves_first) leaves();
    w.EndLibrary();
    const auto loaded = LoadBytes(w.Bytes());
    std::map<std::string, std::string> sizes;
    for (const auto& line : loaded->Report()) sizes[line.substr(0, line.find(" with"))] = line;
    return sizes;
  };
  EXPECT_EQ(build(true), build(false));
}

TEST(CellExtentTest, CellThatPlacesItselfFailsWithItsChain) {
  struct Case {
    const char* name;
    std::function<void(GdsWriter&)> cells;
    std::string error;
  };
  const Case cases[] = {
      {"direct",
       [](GdsWriter& w) { w.BeginStructure("A").Sref("A", {1, 1}).EndStructure(); },
       "ERROR: Cell A places itself through A -> A"},
      {"through another",
       [](GdsWriter& w) {
         w.BeginStructure("top").Sref("A", {0, 0}).EndStructure();
         w.BeginStructure("A").Rectangle(1, 0, 0, 1, 1).Sref("B", {0, 0}).EndStructure();
         w.BeginStructure("B").Aref("A", 2, 2, {0, 0}, {10, 0}, {0, 10}).EndStructure();
       },
       "ERROR: Cell A places itself through A -> B -> A"},
  };
  for (const Case& c : cases) {
    GdsWriter w;
    w.BeginLibrary();
    c.cells(w);
    w.EndLibrary();
    const auto loaded = LoadBytes(w.Bytes());
    EXPECT_EQ(loaded->code, 30) << c.name;
    ASSERT_FALSE(loaded->lines.empty());
    EXPECT_EQ(loaded->lines.back(), c.error) << c.name;
  }
  // An AREF with no instances places nothing, so it makes no cycle.
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A").Aref("A", 0, 5, {0, 0}, {1, 0}, {0, 1}).EndStructure();
  EXPECT_EQ(LoadBytes(w.EndLibrary().Bytes())->code, 0);
}

// 100,000 levels, each placing the next one unit further: no recursion on the machine
// stack, neither in the extents nor in the extraction.
TEST(CellExtentTest, DeepChainNeedsNoMachineStack) {
  constexpr int kLevels = 100000;
  GdsWriter w;
  w.BeginLibrary();
  for (int i = 0; i < kLevels; ++i) {
    w.BeginStructure("c" + std::to_string(i));
    if (i + 1 < kLevels) w.Sref("c" + std::to_string(i + 1), {1, 0});
    else w.Rectangle(3, 0, 0, 10, 10);
    w.EndStructure();
  }
  w.EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  EXPECT_EQ(loaded->Report().front(),
            "--> \"c0\" with size dx = " + std::to_string(kLevels - 1 + 10) + " by dy = 10");

  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ExtractionRequest request{"c0", 0.0f, 0.0f, 200.0f, 1.0f, 0.001f};
  const ExtractionResult result = ExtractMaskPolygons(request, log, loaded->db);
  ASSERT_EQ(result.gds_polygons.size(), 1u);
  EXPECT_EQ(result.gds_polygons[0].points[0], (GdsPoint{kLevels - 1, 0}));
}

TEST(CellExtentTest, ArefInstancesMatchTheLiteralWalk) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("leaf").Boundary(1, {{0, 0}, {37, 0}, {0, 11}, {0, 0}}).EndStructure();
  w.BeginStructure("mid");
  w.Aref("leaf", 7, 5, {0, 0}, {701, 33}, {-17, 503}, {.angle_deg = 33, .mag = 1.5});
  w.EndStructure();
  w.BeginStructure("top");
  w.Aref("mid", 3, 4, {10, 10}, {-3000, 7}, {20, 4000}, {.reflect = true, .angle_deg = 135});
  w.Aref("leaf", 9, 9, {0, 0}, {90, 90}, {-90, 90}, {.reflect = true, .angle_deg = 45});
  w.Sref("mid", {5, 5}, {.angle_deg = 270, .mag = 0.7});
  w.EndStructure();
  w.BeginStructure("bar").Rectangle(1, 0, 0, 1000, 10).EndStructure();
  // Truncating x toward zero at -1.6 but y at 3.4 makes x - y peak at the second of five
  // rows (-5, -4, -5, -5, -5): placed under 45 degrees (wobble is first reached through
  // outer), the array's right edge is there, inside.
  w.BeginStructure("outer").Sref("wobble", {0, 0}, {.angle_deg = 45}).EndStructure();
  w.BeginStructure("wobble").Aref("bar", 1, 5, {-5, 0}, {-5, 0}, {12, 17}).EndStructure();
  // A small lattice whose extreme lies inside the band, off its corners and edges.
  w.BeginStructure("small").Rectangle(1, 0, 0, 6, 4).EndStructure();
  w.BeginStructure("outer_band").Sref("band", {0, 0}, {.angle_deg = 18}).EndStructure();
  w.BeginStructure("band").Aref("small", 5, 6, {-9, -1}, {-39, 9}, {5, -6}).EndStructure();
  // Skewed lattices under turned placements, running both ways along columns and rows:
  // only the band along the extremes is visited.
  for (int angle : {33, 100, 210, 300}) {
    const std::string name = "skew" + std::to_string(angle);
    w.BeginStructure("outer" + name).Sref(name, {0, 0}, {.reflect = angle > 200, .angle_deg = double(angle)});
    w.EndStructure();
    w.BeginStructure(name);
    w.Aref("bar", 200, 150, {-7, 3}, {200 * 37 - 7, 200 * 11 + 3}, {150 * -13 - 7, 150 * 29 + 3});
    w.Aref("leaf", 99, 97, {5, -5}, {5 + 99 * 3, -5 + 99 * 2}, {5 - 97 * 2, -5 + 97 * 3});
    w.EndStructure();
  }
  w.EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  const std::vector<GdsBox> walked = Extents(loaded->db);
  EXPECT_EQ(walked, ReferenceExtents(loaded->db));
}

// Four billion instances of a known cell: the extremes of a lattice that runs one way
// along columns and rows lie on its corners, so loading takes no time, with the exact box.
TEST(CellExtentTest, HugeArrayOfAKnownCell) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("leaf").Rectangle(1, 0, 0, 10, 10).EndStructure();
  w.BeginStructure("top");
  w.Aref("leaf", 65535, 65535, {0, 0}, {65535 * 20, 0}, {0, 65535 * 20}, {.reflect = true});
  w.EndStructure();
  // Skewed and first reached through a turn, it runs both ways along columns and rows;
  // only the band near its extremes is visited.
  w.BeginStructure("turned").Sref("skewed", {0, 0}, {.angle_deg = 30}).EndStructure();
  w.BeginStructure("skewed");
  w.Aref("leaf", 65535, 65535, {0, 0}, {65535 * 20, 65535 * 7}, {65535 * -9, 65535 * 20});
  w.EndStructure();
  const auto loaded = LoadBytes(w.EndLibrary().Bytes());
  ASSERT_EQ(loaded->code, 0);
  EXPECT_EQ(loaded->Report().size(), 4u);
  EXPECT_EQ(loaded->Cell("top").extent, (GdsBox{0, -10, 65534 * 20 + 10, 65534 * 20}));
}

TEST(CellExtentTest, RealLayoutsMatchTheLiteralWalk) {
  for (const char* name : {"kl_arefs.gds", "kl_arefskew.gds", "toped_aref45.gds",
                           "gds2pov_full.gds", "ihp_sram256x8.gds", "gdstk_proof.gds",
                           "mems_lincoup.gds", "orm_sram2.gds"}) {
    if (!std::filesystem::exists(testing::SharedGds(name))) GTEST_SKIP();
    const auto loaded = testing::LoadFile(testing::SharedGds(name));
    ASSERT_EQ(loaded->code, 0) << name;
    const std::vector<GdsBox> walked = Extents(loaded->db);
    EXPECT_EQ(walked, ReferenceExtents(loaded->db)) << name;
  }
}

// The cached extent of a cell first reached through a reflected quarter turn is mapped
// back with the reflection undone last; undoing it first gave 18299 by 14648 here.
TEST(CellExtentTest, MirroredCellReachedThroughARotationKeepsItsSize) {
  REQUIRE_SHARED_GDS("gds2pov_full.gds");
  const auto loaded = testing::LoadFile(testing::SharedGds("gds2pov_full.gds"));
  ASSERT_EQ(loaded->code, 0);
  // 13050 by 9100 less the truncations of the single-precision quarter turn.
  EXPECT_TRUE(loaded->Logged("--> \"mirror\" with size dx = 13049 by dy = 9099"));
  GdsCell& mirror = const_cast<GdsCell&>(loaded->Cell("mirror"));
  for (auto& cell : loaded->db.cells) cell->extent_known = false;
  EXPECT_EQ(*CellExtent(mirror, GdsTransform{}), (GdsBox{0, 0, 13050, 9100}));
}

}  // namespace
}  // namespace vorlen
