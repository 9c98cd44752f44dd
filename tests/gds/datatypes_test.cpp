// Datatypes: a PDK keeps several masks on one layer under different datatypes, so every
// polygon keeps its datatype, whichever way the reader took it, and the layer counts of a
// cell list each pair.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/message_log.h"
#include "gds/gds_records.h"
#include "gds/layer_counts.h"
#include "gds/mask_polygons.h"
#include "gds_test_support.h"

namespace vorlen {
namespace {

using testing::GdsWriter;
using testing::LoadBytes;
namespace rec = testing::gds;

std::vector<testing::GdsXy> Square(std::int32_t x, std::int32_t size) {
  return {{x, 0}, {x + size, 0}, {x + size, size}, {x, size}, {x, 0}};
}

// A leaf with plain boundaries (a run, taken in one step), a lone one, a boundary whose
// records the reader takes one by one, a triangle and a path; a top placing it.
std::string Layout() {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("leaf");
  for (int i = 0; i < 5; ++i) w.Boundary(66, Square(100 * i, 50), 20);
  w.Text(1, {0, 0}, "break the run");
  w.Boundary(66, Square(1000, 50), 44);
  // ELFLAGS before LAYER: not a plain boundary.
  w.Record(rec::kBoundary, rec::kNoData).Int16(0x26, {0}).Int16(rec::kLayer, {66});
  w.Int16(rec::kDataType, {7}).Points(Square(2000, 50)).EndElement();
  w.Boundary(66, {{0, 0}, {90, 0}, {0, 90}, {0, 0}}, 44);
  w.Path(67, 10, {{0, 0}, {0, 500}}, 0, 16);
  // No DATATYPE record at all: datatype 0.
  w.Record(rec::kBoundary, rec::kNoData).Int16(rec::kLayer, {67}).Points(Square(3000, 50));
  w.EndElement();
  w.EndStructure();
  w.BeginStructure("top");
  w.Boundary(66, Square(5000, 50), 20);
  w.Sref("leaf", {0, 0});
  w.Aref("leaf", 2, 3, {0, 0}, {20000, 0}, {0, 30000});
  w.EndStructure().EndLibrary();
  return w.Bytes();
}

TEST(DatatypesTest, EveryPolygonKeepsItsDatatype) {
  const auto loaded = LoadBytes(Layout());
  ASSERT_EQ(loaded->code, 0);
  std::vector<std::pair<int, int>> pairs;
  for (const GdsBoundary& b : loaded->Cell("leaf").boundaries) pairs.emplace_back(b.layer, b.datatype);
  EXPECT_THAT(pairs, ::testing::ElementsAre(std::pair{66, 20}, std::pair{66, 20}, std::pair{66, 20},
                                            std::pair{66, 20}, std::pair{66, 20}, std::pair{66, 44},
                                            std::pair{66, 7}, std::pair{66, 44}, std::pair{67, 16},
                                            std::pair{67, 0}));
  static_assert(sizeof(GdsBoundary) == 24, "the datatype costs no memory");
}

TEST(DatatypesTest, CountsPerCellOwnAndFlattened) {
  const auto loaded = LoadBytes(Layout());
  ASSERT_EQ(loaded->code, 0);
  auto text = [](const std::vector<LayerCount>& counts) {
    std::vector<std::string> t;
    for (const LayerCount& c : counts) {
      t.push_back(std::to_string(c.layer) + "/" + std::to_string(c.datatype) + " " +
                  std::to_string(c.own) + " " + std::to_string(c.all));
    }
    return t;
  };
  EXPECT_THAT(text(CellLayerCounts(loaded->db, loaded->Cell("leaf"))),
              ::testing::ElementsAre("66/7 1 1", "66/20 5 5", "66/44 2 2", "67/0 1 1",
                                     "67/16 1 1"));
  // The top places the leaf once and in six array instances: seven times.
  EXPECT_THAT(text(CellLayerCounts(loaded->db, loaded->Cell("top"))),
              ::testing::ElementsAre("66/7 0 7", "66/20 1 36", "66/44 0 14", "67/0 0 7",
                                     "67/16 0 7"));
}

TEST(DatatypesTest, ExtractionKeepsTheDatatypeAndMasksSelectIt) {
  const auto loaded = LoadBytes(Layout());
  ASSERT_EQ(loaded->code, 0);
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  ExtractionRequest request;
  request.cell_name = "leaf";
  request.grid_x0 = -1.0f;
  request.grid_y0 = -1.0f;
  request.grid_width = 10.0f;
  request.grid_length = 10.0f;
  request.spacing = 0.001f;
  const auto result = ExtractMaskPolygons(request, log, loaded->db);
  int on_66 = 0, on_66_20 = 0, on_66_44 = 0;
  for (const MaskPolygon& p : result.mask_polygons) {
    on_66 += OnMask(p, 66, -1);
    on_66_20 += OnMask(p, 66, 20);
    on_66_44 += OnMask(p, 66, 44);
  }
  EXPECT_EQ(on_66, 8);
  EXPECT_EQ(on_66_20, 5);
  EXPECT_EQ(on_66_44, 2);
}

}  // namespace
}  // namespace vorlen
