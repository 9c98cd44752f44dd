/*
 * Checks what the GDS reader makes of a stream: the result code, the database of cells and the
 * lines it logs. Most tests build the bytes record by record with a GdsWriter, load them through
 * LoadBytes and compare code, cells and log. Those about files use LoadFile, ReadGdsFile, or a
 * source opened first and then handed to ReadGdsStream. A table pairs faults with their codes, and
 * the later tests separate faults that end a load from oddities that only warn or pass in silence.
 * The thread count outlives a load, so the test that changes it sets it back to 0.
 */
#include "gds/gds_reader.h"
#include "base/platform.h"
#include "gds/gds_result.h"

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/parallel.h"
#include "gds/gds_records.h"
#include "gds_test_support.h"

#include "support/gzip_file.h"

namespace vorlen {
namespace {

using testing::GdsWriter;
using testing::GdsXy;
using testing::LoadBytes;
namespace rec = testing::gds;

TEST(DecodeGdsRealTest, KnownBytesAndRoundTrips) {
  struct Case {
    unsigned char bytes[8];
    double value;
  };
  // The first byte holds the sign bit and a power of 16 offset by 64; the other seven are a
  // fraction. 0x41 0x10 is 16^1 * 16/256 = 1, and 0x42 0x10 is 16^2 * 16/256 = 16. The two zero
  // rows compare equal to either zero, as == does not tell -0.0 from 0.0.
  const Case cases[] = {
      {{0x41, 0x10, 0, 0, 0, 0, 0, 0}, 1.0},
      {{0xC1, 0x10, 0, 0, 0, 0, 0, 0}, -1.0},
      {{0x40, 0x80, 0, 0, 0, 0, 0, 0}, 0.5},
      {{0x42, 0x10, 0, 0, 0, 0, 0, 0}, 16.0},
      {{0x41, 0x20, 0, 0, 0, 0, 0, 0}, 2.0},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, -0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeGdsReal(c.bytes), c.value) << c.value;
  // Typical unit values survive the writer's encoding exactly.
  for (double v : {1e-9, 1e-3, 1e-12, 5e-10, 0.3, 123456.789, -45.0, 1e-70, 1e70}) {
    // Exact equality is possible because the format has 56 fraction bits. A leading hex digit that
    // is not zero wastes at most three of them, which leaves the 53 bits of a double. 1e70 and
    // 1e-70 lie near the ends of the range, about 7e75 and 5e-79.
    const std::string bytes = testing::EncodeGdsReal(v);
    EXPECT_EQ(DecodeGdsReal(reinterpret_cast<const unsigned char*>(bytes.data())), v) << v;
  }
}

// One row per fault: the records written after HEADER..UNITS, and the code they give.
struct CodeCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  int code;
  // Receives a writer that already holds the library's opening records. It may leave a structure
  // or an element open, because the test itself appends ENDSTR and ENDLIB.
  std::function<void(GdsWriter&)> body;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CodeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// Opens a structure and leaves it open, so that the next record is judged inside a cell. Calling
// it twice is itself the fault of BgnstrInsideStructure.
void Cell(GdsWriter& w) { w.BeginStructure("C"); }

// Several rows share a code because different routes lead to it: 22 stands for an XY outside an
// element, a repeated one, a wrong number of points and a body that is not whole points. A
// record's length counts its own four header bytes, which is why 2 and 0 are both faults.
const CodeCase kCodeCases[] = {
    {"PathOfOnePoint", 3, [](GdsWriter& w) { Cell(w); w.Path(1, 10, {{0, 0}}); }},
    {"PathOfOneRepeatedPoint", 3, [](GdsWriter& w) { Cell(w); w.Path(1, 10, {{5, 5}, {5, 5}}); }},
    {"PathTurningBack", 3,
     [](GdsWriter& w) { Cell(w); w.Path(1, 10, {{0, 0}, {100, 0}, {50, 0}}); }},
    {"UnitsZero", 4, [](GdsWriter& w) { w.Units(0.001, 0.0); }},
    {"UnitsNegative", 4, [](GdsWriter& w) { w.Units(-1.0, 1e-9); }},
    {"LengthBelowFour", 5, [](GdsWriter& w) { Cell(w); w.RawHeader(2, rec::kBoundary, 0); }},
    {"LengthZero", 5, [](GdsWriter& w) { w.Raw(std::string(8, '\0')); }},
    {"BgnstrInsideStructure", 6, [](GdsWriter& w) { Cell(w); Cell(w); }},
    {"EndstrOutside", 7, [](GdsWriter& w) { w.EndStructure(); }},
    {"BoundaryOutside", 8, [](GdsWriter& w) { w.Record(rec::kBoundary, 0); }},
    {"BoundaryInsideElement", 8,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kPath, 0).Record(rec::kBoundary, 0); }},
    {"PathOutside", 9, [](GdsWriter& w) { w.Record(rec::kPath, 0); }},
    {"SrefInsideElement", 10,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kText, 0).Record(rec::kSref, 0); }},
    {"ArefOutside", 11, [](GdsWriter& w) { w.Record(rec::kAref, 0); }},
    {"TextOutside", 12, [](GdsWriter& w) { w.Record(rec::kText, 0); }},
    {"NodeInsideElement", 13,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kBox, 0).Record(rec::kNode, 0); }},
    {"BoxOutside", 14, [](GdsWriter& w) { w.Record(rec::kBox, 0); }},
    {"EndelWithoutElement", 15, [](GdsWriter& w) { Cell(w); w.EndElement(); }},
    {"EndelOutside", 15, [](GdsWriter& w) { w.EndElement(); }},
    {"SnameInBoundary", 16,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kBoundary, 0).Name(rec::kSname, "X"); }},
    {"ColrowInSref", 17,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kSref, 0).Int16(rec::kColRow, {1, 1}); }},
    {"PathtypeInBoundary", 18,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kBoundary, 0).Int16(rec::kPathType, {0}); }},
    {"StransInPath", 19,
     [](GdsWriter& w) {
       Cell(w);
       // The flags are 0, so it is the record's place in a path, not a bit set in it, that gives
       // code 19.
       w.Record(rec::kPath, 0).Int16(rec::kStrans, {0}, rec::kBitArray);
     }},
    {"AngleInNode", 20,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kNode, 0).Real8(rec::kAngle, {90}); }},
    {"MagInBoundary", 21,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kBoundary, 0).Real8(rec::kMag, {2}); }},
    {"XyOutsideElement", 22, [](GdsWriter& w) { Cell(w); w.Points({{0, 0}}); }},
    {"SecondXyInBoundary", 22,
     [](GdsWriter& w) {
       Cell(w);
       // The first XY is accepted and the second gives the code. An empty XY does not count as the
       // first one: shape 6 of the large boundary test has one before its real points and loads.
       w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {1}).Points({{0, 0}}).Points({{1, 1}});
     }},
    {"SrefWithTwoPoints", 22,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kSref, 0).Points({{0, 0}, {1, 1}}); }},
    {"ArefWithTwoPoints", 22,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kAref, 0).Points({{0, 0}, {1, 1}}); }},
    {"ArefWithSecondXy", 22,
     [](GdsWriter& w) {
       Cell(w);
       // Both XY records have the three points an array needs, so only the repetition can be at
       // fault, unlike in ArefWithTwoPoints.
       w.Record(rec::kAref, 0).Points({{0, 0}, {1, 1}, {2, 2}}).Points({{0, 0}, {1, 1}, {2, 2}});
     }},
    {"XyWithHalfAPoint", 22,
     [](GdsWriter& w) {
       Cell(w);
       // Twelve bytes are three 4-byte integers: one whole point and an x without its y.
       w.Record(rec::kBoundary, 0).Record(rec::kXy, rec::kInt32, std::string(12, '\1'));
     }},
    {"LayerInSref", 25,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kSref, 0).Int16(rec::kLayer, {1}); }},
    {"LayerOutsideElement", 25, [](GdsWriter& w) { Cell(w); w.Int16(rec::kLayer, {1}); }},
    {"WidthInBoundary", 26,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kBoundary, 0).Int32(rec::kWidth, {4}); }},
    {"WidthInBox", 26, [](GdsWriter& w) { Cell(w); w.Record(rec::kBox, 0).Int32(rec::kWidth, {4}); }},
    {"StrnameOutside", 27, [](GdsWriter& w) { w.Name(rec::kStrName, "X"); }},
    {"BoundaryWithoutLayer", 28,
     [](GdsWriter& w) { Cell(w); w.Record(rec::kBoundary, 0).Points({{0, 0}, {1, 1}}).EndElement(); }},
    {"LayerOfWrongDataType", 28,
     [](GdsWriter& w) {
       Cell(w);
       // A LAYER of 4-byte integers gives the same code as no LAYER at all. The points and the
       // ENDEL are in order, so nothing else in this path can give it.
       w.Record(rec::kPath, 0).Int32(rec::kLayer, {1}).Points({{0, 0}, {9, 0}}).EndElement();
     }},
    {"UnknownReference", 29,
     [](GdsWriter& w) { Cell(w); w.Sref("missing", {0, 0}); }},
    {"SelfReference", 30, [](GdsWriter& w) { Cell(w); w.Sref("C", {0, 0}); }},
};

class ReaderCodeTest : public ::testing::TestWithParam<CodeCase> {};

// The records after the body make the stream complete. A row such as SelfReference, whose records
// are each well formed, therefore cannot owe its result to a stream that merely stops early.
TEST_P(ReaderCodeTest, GivesItsCode) {
  GdsWriter w;
  w.BeginLibrary();
  GetParam().body(w);
  w.EndStructure().EndLibrary();  // never reached by the faulty ones
  EXPECT_EQ(LoadBytes(w.Bytes())->code, GetParam().code);
  // Every code the reader gives has words of its own for the log.
  EXPECT_NE(GdsResultMeaning(GetParam().code), GdsResultMeaning(1));
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderCodeTest, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderTest, MissingFileOrDirectoryIsCode2) {
  auto shared = std::make_shared<MemoryLogSink>();
  MessageLog log(shared);
  GdsDatabase db;
  // Each load gets a database of its own, so the second cannot be affected by what the first left
  // behind.
  EXPECT_EQ(ReadGdsFile(db, "/nonexistent/x.gds", log), 2);
  GdsDatabase db2;
  // A directory is a case apart from a missing path: it exists, and on POSIX systems opening it
  // for reading can succeed, with only the read failing.
  EXPECT_EQ(ReadGdsFile(db2, std::filesystem::temp_directory_path(), log), 2);
}

TEST(ReaderTest, FileWithoutUnitsIsCode4) {
  GdsWriter w;
  // The HEADER is written by hand because BeginLibrary would add UNITS too. The rest is well
  // formed, so the missing record alone gives code 4, the same as units of zero or below.
  w.Int16(rec::kHeader, {600}).BeginStructure("A").EndStructure().EndLibrary();
  EXPECT_EQ(LoadBytes(w.Bytes())->code, 4);
}

// Records that are read over in some places: nothing fails and nothing is kept.
TEST(ReaderTest, TextNodeBoxAndUnknownRecordsAreReadOver) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  // A WIDTH is accepted in a text, whereas in a boundary or a box it is code 26.
  w.Record(rec::kText, 0).Int16(rec::kLayer, {3}).Int32(rec::kWidth, {-40});
  w.Int16(rec::kStrans, {0x8000}, rec::kBitArray).Real8(rec::kMag, {0.1}).Real8(rec::kAngle, {90});
  w.Points({{1, 1}}).Name(rec::kString, "label").EndElement();
  w.Record(rec::kNode, 0).Int16(rec::kLayer, {3}).Points({{1, 1}, {2, 2}}).EndElement();
  w.Record(rec::kBox, 0).Int16(rec::kLayer, {3}).Points({{0, 0}, {9, 9}}).EndElement();
  // Neither record belongs to an element here. They have bodies of four bytes, so the reader must
  // step over the body as well as the header to find the PATH that follows.
  w.Record(0x77, 3, "abcd").Record(rec::kBgnExtn, rec::kInt32, std::string(4, '\0'));
  // A WIDTH in the text above must not reach this path, which has none: width 0.
  w.Record(rec::kPath, 0).Int16(rec::kLayer, {1}).Points({{0, 0}, {100, 0}}).EndElement();
  w.EndStructure().EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  const GdsCell& a = loaded->Cell("A");
  // The path is stored as a boundary, and it is the only one: the text, the node and the box leave
  // nothing behind.
  ASSERT_EQ(a.boundaries.size(), 1u);
  // With width 0 the outline stays on the line y = 0. The text's width of 40, if it leaked, would
  // put points 20 above and below it.
  EXPECT_THAT(a.boundaries[0].points(), ::testing::Each(::testing::Field(&GdsPoint::y, 0)));
  EXPECT_TRUE(a.srefs.empty());
}

TEST(ReaderTest, ElementsAndPlacementsKeepTheirValues) {
  GdsWriter w;
  w.BeginLibrary(0.001, 5e-10, 7).BeginStructure("leaf").Rectangle(1000, -5, -6, 7, 8).EndStructure();
  w.BeginStructure("top");
  w.Sref("leaf", {10, -20}, {.reflect = true, .angle_deg = 90, .mag = 0.3});
  w.Aref("leaf", 3, 2, {0, 0}, {300, 0}, {0, 200}, {.angle_deg = 45});
  w.EndStructure().EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  EXPECT_EQ(loaded->db.version, 7);
  EXPECT_EQ(loaded->db.user_unit, 0.001);
  EXPECT_EQ(loaded->db.db_unit_m, 5e-10);
  // Exact comparison holds only while the reader forms this value as the same product of doubles.
  EXPECT_EQ(loaded->db.db_unit_um, 5e-10 * 1e6);
  const GdsBoundary& b = loaded->Cell("leaf").boundaries.at(0);
  EXPECT_EQ(b.layer, 1000);
  // Four corners and the repeated first point that closes the outline.
  EXPECT_EQ(b.points().size(), 5u);
  EXPECT_EQ(b.box(), (GdsBox{-5, -6, 7, 8}));
  const GdsCell& top = loaded->Cell("top");
  const GdsSref& s = top.srefs.at(0);
  // Reflection is the top bit of STRANS; angle and magnification come in records of their own and
  // set no bit here.
  EXPECT_EQ(s.strans, 0x8000);
  EXPECT_EQ(s.mag, static_cast<double>(0.3f));  // held at single precision
  // Degrees become radians in double precision and only the result is rounded to float. Rounding
  // earlier could change the last bit and break the equality.
  EXPECT_EQ(s.angle, static_cast<double>(static_cast<float>(90 * std::numbers::pi / 180)));
  EXPECT_EQ(s.origin, (GdsPoint{10, -20}));
  // A resolved target is the address of the cell in the database, not a copy, so pointers can be
  // compared.
  EXPECT_EQ(s.target, &loaded->Cell("leaf"));
  const GdsAref& a = top.arefs.at(0);
  EXPECT_EQ(a.columns, 3);
  EXPECT_EQ(a.rows, 2);
  // The second point is the far end of the columns, not the pitch: 300 over 3 columns is a step of
  // 100.
  EXPECT_EQ(a.points[1], (GdsPoint{300, 0}));
  EXPECT_EQ(a.mag, 1.0);
  EXPECT_EQ(a.target, s.target);
}

// The first structure of a name wins; names end at their NUL pad; an unnamed structure is
// the cell with the empty name; bytes above 127 print as their Latin-1 characters.
TEST(ReaderTest, NamesAndTheirResolution) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("odd").Rectangle(1, 0, 0, 10, 10).EndStructure();   // "odd\0" in the file
  w.BeginStructure("odd").Rectangle(1, 0, 0, 99, 99).EndStructure();
  // BGNSTR is written directly because BeginStructure would add the name.
  w.Int16(rec::kBgnStr, {0}).Rectangle(2, 0, 0, 5, 5).EndStructure();  // no STRNAME
  w.BeginStructure("caf\xE9").Sref("odd", {0, 0}).Sref("", {100, 0}).EndStructure();
  w.EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  // Both structures named "odd" are kept, in file order, which is what makes the fixed indexes
  // below valid.
  ASSERT_EQ(loaded->db.cells.size(), 4u);
  const GdsCell& top = *loaded->db.cells[3];
  EXPECT_EQ(top.srefs[0].target, loaded->db.cells[0].get());
  EXPECT_EQ(top.srefs[1].target, loaded->db.cells[2].get());
  // The last cell spans "odd" at 0 to 10 and the unnamed cell at 100 to 105, hence 105 by 10. Had
  // the second "odd" been chosen, dy would be 99. The name's byte E9 comes out as the UTF-8 pair
  // C3 A9.
  EXPECT_THAT(loaded->Report(),
              ::testing::ElementsAre("--> \"odd\" with size dx = 10 by dy = 10",
                                     "--> \"odd\" with size dx = 99 by dy = 99",
                                     "--> \"\" with size dx = 5 by dy = 5",
                                     "--> \"caf\xC3\xA9\" with size dx = 105 by dy = 10"));
}

TEST(ReaderTest, ElementsWithoutCoordinatesAreDroppedWithAWarning) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("leaf").Rectangle(1, 0, 0, 1, 1).EndStructure();
  w.BeginStructure("A");
  w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {1}).EndElement();
  // An XY with an empty body counts as no coordinates, just like a missing one.
  w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {1}).Points({}).EndElement();
  w.Record(rec::kPath, 0).Int16(rec::kLayer, {1}).Int32(rec::kWidth, {4}).EndElement();
  // An absent XY only drops the array with a warning; code 22 is for an XY that is there but has
  // the wrong number of points.
  w.Record(rec::kAref, 0).Name(rec::kSname, "leaf").Int16(rec::kColRow, {2, 2}).EndElement();
  w.EndStructure().EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  EXPECT_TRUE(loaded->Cell("A").boundaries.empty());
  EXPECT_TRUE(loaded->Cell("A").arefs.empty());
  // The four texts are identical, so the count also shows that repeated warnings are not merged.
  EXPECT_EQ(std::count(loaded->lines.begin(), loaded->lines.end(),
                       "WARNING: element without coordinates in cell A ignored"),
            4);
}

// Boundaries are read the same whatever their records look like and wherever they fall
// against the reader's blocks: plain ones, ones without DATATYPE, with longer LAYER or
// DATATYPE bodies, with properties, with an empty XY before the real one, and ones to be
// dropped. The layout is large enough to cross several blocks at assorted offsets.
TEST(ReaderTest, BoundariesOfEveryRecordShapeReadAlikeAcrossBlocks) {
  using P = std::vector<GdsPoint>;
  constexpr int kElements = 200'000, kShapes = 10;
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  std::vector<std::pair<int, P>> expected;  // layer, points
  int dropped = 0;
  for (int i = 0; i < kElements; ++i) {
    // 7 and 10 share no factor, so each ten elements hold every shape once: i = 0 to 9 gives 0, 7,
    // 4, 1, 8, 5, 2, 9, 6, 3. The term i / kShapes starts the next ten one further on: 1, 8, 5 and
    // so forth.
    const int shape = (i * 7 + i / kShapes) % kShapes;  // no fixed pattern of neighbours
    const std::int32_t x = i % 977 * 10, y = i / 977 * 10, layer = 1 + i % 60;
    std::vector<GdsXy> xy = {{x, y}, {x + 9, y}, {x + 9, y + 4}, {x, y + 4}, {x, y}};
    // Seven points instead of five, which changes the record's length and so shifts all that
    // follows against the blocks.
    if (shape == 5) xy = {{x, y}, {x + 6, y}, {x + 9, y + 3}, {x + 6, y + 6}, {x, y + 6}, {x - 1, y + 2}, {x, y}};
    // Still five points, but no longer a rectangle, so the point count alone must not decide the
    // shape.
    if (shape == 8) xy[2] = {x + 5, y + 2};
    // The same rectangle from the opposite corner and the other way round. The points must come
    // back in this order, not in a normalised one.
    if (shape == 9) xy = {{x + 9, y + 4}, {x + 9, y}, {x, y}, {x, y + 4}, {x + 9, y + 4}};
    w.Record(rec::kBoundary, 0);
    if (shape == 2) {
      // The first value is the layer. The layers run from 1 to 60, so taking the 99 by mistake
      // would show.
      w.Int16(rec::kLayer, {layer, 99});
    } else {
      w.Int16(rec::kLayer, {layer});
    }
    if (shape == 3) {
      w.Int16(rec::kDataType, {4, 4});
    } else if (shape != 1) {
      w.Int16(rec::kDataType, {0});
    }
    // Shape 6 gets its real points after this empty XY and is kept; shape 7 gets none and is
    // dropped.
    if (shape == 6 || shape == 7) w.Points({});
    if (shape != 7) w.Points(xy);
    if (shape == 4) w.Int16(0x2B, {1}).Name(0x2C, "net");  // PROPATTR, PROPVALUE
    w.EndElement();
    if (shape == 7) {
      ++dropped;
      continue;
    }
    P points;
    for (const GdsXy& q : xy) points.push_back({q.x, q.y});
    expected.emplace_back(layer, points);
  }
  w.EndStructure().EndLibrary();
  // Guards the test itself: if the layout shrank, it might no longer cross several blocks and
  // would pass without testing that.
  ASSERT_GT(w.Size(), std::size_t{10} << 20);
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  const GdsCell& a = loaded->Cell("A");
  ASSERT_EQ(a.boundaries.size(), expected.size());
  // Comparing by index makes file order part of the check. The fatal assertions stop at the first
  // difference instead of reporting up to 180,000 of them.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const GdsBoundary& b = a.boundaries[i];
    const GdsPointList points = b.points();
    ASSERT_EQ(b.layer, expected[i].first) << i;
    ASSERT_EQ(P(points.begin(), points.end()), expected[i].second) << i;
  }
  EXPECT_EQ(std::count(loaded->lines.begin(), loaded->lines.end(),
                       "WARNING: element without coordinates in cell A ignored"),
            dropped);
}

TEST(ReaderTest, ZeroSizeBoundaryWarnsAndLoads) {
  GdsWriter w;
  // The points share y = 7, so the box is 23 wide and 0 high: one side of zero is enough for the
  // warning.
  w.BeginLibrary().BeginStructure("flat").Boundary(1, {{-3, 7}, {10, 7}, {20, 7}, {-3, 7}});
  w.EndStructure().EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  EXPECT_EQ(loaded->code, 0);
  EXPECT_TRUE(loaded->Logged("WARNING: Zero size boundary element in cell flat with at (-3, 7)"));
}

// An element left open at ENDSTR belongs to no cell and does not reach the next one.
TEST(ReaderTest, ElementOpenAtEndOfStructureIsDropped) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {1}).Points({{0, 0}, {5, 0}, {5, 5}, {0, 0}});
  // If A's open boundary survived ENDSTR, this ENDEL would close it inside B. Code 15 shows that
  // no element is open there.
  w.EndStructure().BeginStructure("B").EndElement();
  EXPECT_EQ(LoadBytes(w.Bytes())->code, 15);
  GdsWriter ok;
  ok.BeginLibrary().BeginStructure("A");
  ok.Record(rec::kBoundary, 0).Int16(rec::kLayer, {1}).Points({{0, 0}, {5, 0}, {5, 5}, {0, 0}});
  ok.EndStructure().BeginStructure("B").Rectangle(1, 0, 0, 1, 1).EndStructure().EndLibrary();
  const auto loaded = LoadBytes(ok.Bytes());
  ASSERT_EQ(loaded->code, 0);
  EXPECT_TRUE(loaded->Logged("WARNING: element without ENDEL in cell A ignored"));
  EXPECT_TRUE(loaded->Cell("A").boundaries.empty());
  EXPECT_EQ(loaded->Cell("B").boundaries.size(), 1u);
}

// A stream may end anywhere: what came before loads, and the log says what was lost.
TEST(ReaderTest, CutStreamsLoadAsFarAsTheyGo) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A").Rectangle(1, 0, 0, 10, 10).EndStructure();
  // Taken before B is begun, so it is a stream that lacks only its ENDLIB. That alone costs no
  // data and gives no warning.
  const std::string complete = w.Bytes();
  w.BeginStructure("B").Rectangle(1, 0, 0, 20, 20);
  const std::string inside_b = w.Bytes();

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> warnings;
  };
  const std::string cut_record = "WARNING: file ends inside a record; the rest of it is not read";
  const std::string lost_b = "WARNING: file ends inside structure B; it is not loaded";
  // The cut header is built with an explicit length of 3 because its first byte is NUL, which
  // would end an ordinary C string. When a record and a structure are both lost, the record's
  // warning comes first.
  const Case cases[] = {
      {"no ENDLIB", complete, {}},
      {"header cut", complete + std::string("\x00\x1c\x05", 3), {cut_record}},
      {"body cut", inside_b.substr(0, inside_b.size() - 3), {cut_record, lost_b}},
      {"inside B", inside_b, {lost_b}},
  };
  for (const Case& c : cases) {
    const auto loaded = LoadBytes(c.bytes);
    EXPECT_EQ(loaded->code, 0) << c.name;
    std::vector<std::string> warnings;
    for (const auto& l : loaded->lines)
      if (l.rfind("WARNING", 0) == 0) warnings.push_back(l);
    EXPECT_EQ(warnings, c.warnings) << c.name;
    EXPECT_THAT(loaded->Report(), ::testing::ElementsAre("--> \"A\" with size dx = 10 by dy = 10"))
        << c.name;
  }
}

TEST(ReaderTest, LibraryWithoutStructuresShowsOnlyTheHeading) {
  GdsWriter w;
  // Read as a header, FF FF would announce a record of 65535 bytes, far more than the 100 present,
  // and the log compared below would then differ.
  w.BeginLibrary().EndLibrary().Raw(std::string(100, '\xFF'));  // nothing after ENDLIB is read
  const auto loaded = LoadBytes(w.Bytes());
  EXPECT_EQ(loaded->code, 0);
  EXPECT_EQ(loaded->lines, (std::vector<std::string>{"", "CELLS IN DATABASE (database units):"}));
}

TEST(ReaderTest, RecordOfMaximumLengthIsRead) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {1});
  std::vector<testing::GdsXy> pts;
  // With the four header bytes the record is 65532 long. One more point would make 65540, beyond
  // the 65535 that a two-byte length can express.
  for (int i = 0; i < 8191; ++i) pts.push_back({i, i % 2});  // 65528 bytes of body
  w.Points(pts).EndElement().EndStructure().EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  EXPECT_EQ(loaded->Cell("A").boundaries.at(0).points().size(), 8191u);
}

// A plain file is read as long as it was when it was opened. Cut short by someone else
// after that (or while it is read), it cannot be read, which is code 2, on any number
// of threads; it never ends the process. Grown, it reads as it was.
TEST(ReaderTest, FileCutOrGrownAfterItIsOpenedReadsAsItWas) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  for (int i = 0; i < 40'000; ++i) w.Rectangle(1, i, 0, i + 3, 5);  // 2.5 MB: on all threads
  w.EndStructure().EndLibrary();
  const std::string bytes = w.Bytes();
  const auto dir =
      std::filesystem::temp_directory_path() / ("vorlen_cut_" + std::to_string(ProcessId()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "a.gds";
  struct Case {
    const char* name;
    std::size_t length;  // after opening
    int code;
  };
  // Losing just the last four bytes is code 2 here, though a stream that simply lacks ENDLIB loads
  // with code 0: the source knows the length it had when opened and must deliver all of it.
  const Case cases[] = {
      {"cut to half", bytes.size() / 2, 2},
      {"last record cut off", bytes.size() - 4, 2},
      {"cut inside the first block", 1000, 2},
      {"grown", bytes.size() + 4096, 0},
  };
  for (const Case& c : cases) {
    for (const int threads : {1, 16}) {
      // 65537 is one more than a power of two, so successive parts begin at shifting offsets
      // within the records.
      for (const std::size_t part : {std::size_t{0}, std::size_t{65537}}) {
        SetThreadCount(threads);
        // Written anew in each round, because the previous one left the file resized.
        w.WriteFile(path);
        auto source = OpenGdsFileSource(path);
        ASSERT_NE(source, nullptr);
        // Must come after the source is opened; resized earlier, the file would simply be a
        // shorter one.
        std::filesystem::resize_file(path, c.length);
        auto sink = std::make_shared<MemoryLogSink>();
        MessageLog log(sink);
        GdsDatabase db;
        const int code = ReadGdsStream(db, *source, log, {.scan_chunk_bytes = part});
        EXPECT_EQ(code, c.code) << c.name << ", " << threads << " threads, parts " << part;
        if (c.code == 0) {
          EXPECT_EQ(db.cells.at(0)->boundaries.size(), 40'000u) << c.name;
        }
      }
    }
  }
  // The loop ends with 16 threads set, which would otherwise carry over to later tests in the
  // process.
  SetThreadCount(0);
  std::filesystem::remove_all(dir);
}

TEST(ReaderTest, GzipStreamIsReadLikeAPlainOne) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A").Rectangle(1, 0, 0, 30, 40).EndStructure().EndLibrary();
  const auto dir = std::filesystem::temp_directory_path() / ("vorlen_gz_" + std::to_string(ProcessId()));
  std::filesystem::create_directories(dir);
  w.WriteFile(dir / "a.gds");
  ASSERT_TRUE(testing::GzipFile(dir / "a.gds", dir / "a.gds.gz"));
  // A compressed stream cut short reads as far as it goes, like a plain one.
  const std::string gz = (dir / "a.gds.gz").string(), cut = (dir / "cut.gds.gz").string();
  std::filesystem::copy_file(gz, cut);
  // A gzip stream ends in eight bytes of checksum and length, so removing twelve also takes four
  // bytes of compressed data.
  std::filesystem::resize_file(cut, std::filesystem::file_size(gz) - 12);
  const auto plain = testing::LoadFile((dir / "a.gds").string());
  const auto zipped = testing::LoadFile(gz);
  const auto cut_short = testing::LoadFile(cut);
  // A stream that claims to be compressed but is not cannot be read.
  GdsWriter bad;
  // A gzip header, then a deflate block of the reserved type 3.
  bad.Raw(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07", 11) + std::string(64, 'x'));
  // The byte 07 after the ten header bytes sets the final-block bit and both type bits. Damaged
  // data like this is code 2, while a compressed stream cut short loads what it can.
  bad.WriteFile(dir / "bad.gds");
  const auto broken = testing::LoadFile((dir / "bad.gds").string());
  // The files can go now, since the four loads are complete and hold their own results.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(broken->code, 2);
  EXPECT_EQ(plain->code, 0);
  EXPECT_EQ(zipped->code, 0);
  // The whole logs match, so nothing in them may reveal that the input was compressed.
  EXPECT_EQ(zipped->lines, plain->lines);
  EXPECT_EQ(cut_short->code, 0);
  // Either warning will do: how much comes out before the cut may end within a record or between
  // two, with A still open.
  EXPECT_TRUE(cut_short->Logged("WARNING: file ends inside a record; the rest of it is not read") ||
              cut_short->Logged("WARNING: file ends inside structure A; it is not loaded"));
}

}  // namespace
}  // namespace vorlen

namespace vorlen {
namespace {

// Hostile values load without undefined behaviour (the sanitizer build watches every
// conversion): saturated coordinates, not wrapped ones.
TEST(ReaderTest, HostileValuesSaturate) {
  // The minimum is written as a subtraction because 2147483648 does not fit an int, so it cannot
  // be negated as an int literal.
  constexpr std::int32_t kMax = 2147483647, kMin = -2147483647 - 1;
  GdsWriter w;
  // The sides are 4294967295 long, which no 32-bit integer can hold.
  w.BeginLibrary().BeginStructure("leaf").Rectangle(1, kMin, kMin, kMax, kMax);
  // The width has no positive counterpart in 32 bits, and the path nearly doubles back on itself
  // across the full range.
  w.Path(2, kMin, {{kMin, 0}, {kMax, 1}, {kMin, 2}}, 2).EndStructure();
  w.BeginStructure("top");
  // 1e70 degrees is about 1.7e68 radians, beyond the largest float of about 3.4e38, although
  // angles are held at single precision.
  w.Sref("leaf", {kMax, kMax}, {.angle_deg = 1e70, .mag = 1e30});
  w.Sref("leaf", {kMin, kMin}, {.reflect = true, .mag = -1e30});
  // 65535 does not fit a signed 16-bit count, and the corners lie further apart than 32 bits can
  // express.
  w.Aref("leaf", 65535, 65535, {kMin, kMax}, {kMax, kMin}, {kMax, kMax}, {.angle_deg = 37, .mag = 1e-30});
  w.EndStructure().EndLibrary();
  const auto loaded = LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  const GdsBox& e = loaded->Cell("top").extent;
  // No exact extent is expected, only an ordered one: wrapped coordinates could leave a minimum
  // above its maximum.
  EXPECT_LE(e.min_x, e.max_x);
  EXPECT_LE(e.min_y, e.max_y);
  EXPECT_EQ(loaded->Report().size(), 2u);
}

}  // namespace
}  // namespace vorlen
