// The point arena of a database: where millions of point lists live, and for how long;
// and the forms in which boundaries keep their points.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gds/gds_database.h"
#include "gds_test_support.h"
#include "support/gds_writer.h"

namespace vorlen {
namespace {

using testing::GdsWriter;
using testing::GdsXy;

TEST(PointArenaTest, AllocationsAreAlignedDisjointAndSurviveLaterOnes) {
  GdsPointArena arena;
  struct Piece {
    unsigned char* p;
    std::size_t size;
    unsigned char fill;
  };
  std::vector<Piece> pieces;
  // Small lists, a zero-sized one, odd sizes and alignments, lists that span the end of a
  // block, and lists larger than a block gets on its own.
  const std::size_t sizes[] = {16, 0, 80, 1, 7, 128, 262'160, 24, 3'000'000, 40'000'000};
  const std::size_t aligns[] = {8, 16, 64, 4096};
  unsigned char fill = 1;
  for (int round = 0; round < 200; ++round) {
    for (const std::size_t size : sizes) {
      if (size > 1'000'000 && round % 100 != 1) continue;
      const std::size_t align = aligns[(round + size) % 4];
      auto* p = static_cast<unsigned char*>(arena.allocate(size, align));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << size << " " << align;
      std::memset(p, fill, size);
      pieces.push_back({p, size, fill});
      fill = static_cast<unsigned char>(fill % 250 + 1);
    }
  }
  for (const Piece& piece : pieces) {
    for (std::size_t i = 0; i < piece.size; i += 4093)
      ASSERT_EQ(piece.p[i], piece.fill) << "overwritten by a later allocation";
    if (piece.size > 0) {
      ASSERT_EQ(piece.p[piece.size - 1], piece.fill);
    }
  }
}

TEST(PointArenaTest, PointsOfALoadedLayoutLiveAsLongAsTheirDatabase) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  for (int i = 0; i < 3000; ++i) w.Rectangle(1, i, 0, i + 10, 5);
  w.Boundary(2, {{0, 0}, {400, 0}, {600, 200}, {0, 800}, {0, 0}});
  w.EndStructure().BeginStructure("B").Rectangle(3, -5, -5, 5, 5).EndStructure().EndLibrary();
  auto loaded = testing::LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  // The database moves (as callers hand it on) and the first one goes: its cells and
  // their points move with it.
  GdsDatabase moved = std::move(loaded->db);
  loaded.reset();
  const GdsCell* a = moved.FindCell("A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->boundaries.size(), 3001u);
  for (int i = 0; i < 3000; ++i) {
    const auto& points = a->boundaries[i].points();
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[0], (GdsPoint{i, 0}));
    EXPECT_EQ(points[2], (GdsPoint{i + 10, 5}));
  }
  EXPECT_THAT(a->boundaries.back().points(),
              ::testing::ElementsAre(GdsPoint{0, 0}, GdsPoint{400, 0}, GdsPoint{600, 200},
                                     GdsPoint{0, 800}, GdsPoint{0, 0}));
  EXPECT_EQ(moved.FindCell("B")->boundaries.at(0).box(), (GdsBox{-5, -5, 5, 5}));
}

// Points in 32 bits where they fit, in 64 where a converted path's corners leave that
// range: the view gives back exactly what was stored, and the box covers it.
TEST(BoundaryTest, StoresPointsInTheWidthTheyNeed) {
  constexpr std::int64_t kBig = std::int64_t{1} << 33;
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::vector<GdsPoint> points;
    GdsBox box;
  };
  const Case cases[] = {
      {{{0, 0}, {10, 0}, {10, 5}, {0, 0}}, {0, 0, 10, 5}},
      {{{kMin32, kMin32}, {kMax32, kMax32}, {kMin32, kMin32}}, {kMin32, kMin32, kMax32, kMax32}},
      {{{0, 0}, {kMax32 + 1, 0}, {0, 1}, {0, 0}}, {0, 0, kMax32 + 1, 1}},
      {{{-kBig, 7}, {3, -kBig}, {kBig, kBig}, {-kBig, 7}}, {-kBig, -kBig, kBig, kBig}},
      {{{5, kMin32 - 1}, {6, 0}, {5, kMin32 - 1}}, {5, kMin32 - 1, 6, 0}},
  };
  GdsPointArena arena;
  std::vector<GdsBoundary> made;
  for (const Case& c : cases) made.push_back(GdsBoundary::Make(arena, 9, c.points));
  for (std::size_t i = 0; i < made.size(); ++i) {
    const GdsBoundary& b = made[i];
    EXPECT_EQ(b.layer, 9);
    EXPECT_EQ(b.box(), cases[i].box) << i;
    const GdsPointList points = b.points();
    EXPECT_EQ(std::vector<GdsPoint>(points.begin(), points.end()), cases[i].points) << i;
    ASSERT_EQ(points.size(), cases[i].points.size());
    EXPECT_EQ(points.front(), cases[i].points.front());
    EXPECT_EQ(points.back(), cases[i].points.back());
  }
}

// Five points are kept as a box where they are a closed axis-parallel rectangle, in any
// of its eight corner orders; every other five points as they are. Both ways, from a
// file and made directly, the points come back exactly.
TEST(BoundaryTest, FivePointsComeBackInTheirOrder) {
  using P = std::vector<GdsPoint>;
  const GdsPoint k[4] = {{-3, 2}, {7, 2}, {7, 9}, {-3, 9}};  // counter-clockwise
  std::vector<P> lists;
  for (int start = 0; start < 4; ++start) {
    for (int step : {1, 3}) {
      P p;
      for (int i = 0; i < 5; ++i) p.push_back(k[(start + step * i) % 4]);
      lists.push_back(p);
    }
  }
  lists.push_back({k[0], k[2], k[1], k[3], k[0]});       // crosses itself
  lists.push_back({k[0], k[1], k[2], k[3], k[1]});       // not closed
  lists.push_back({k[0], k[1], k[1], k[2], k[0]});       // a corner twice, one missing
  lists.push_back({k[0], k[1], {2, 5}, k[3], k[0]});     // a point inside
  lists.push_back({{0, 0}, {0, 4}, {0, 4}, {0, 0}, {0, 0}});  // no width
  lists.push_back({{0, 0}, {5, 0}, {5, 0}, {0, 0}, {0, 0}});  // no height
  GdsPointArena arena;
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  for (const P& p : lists) {
    std::vector<GdsXy> xy;
    for (const GdsPoint& q : p)
      xy.push_back({static_cast<std::int32_t>(q.x), static_cast<std::int32_t>(q.y)});
    w.Boundary(1, xy);
  }
  w.EndStructure().EndLibrary();
  const auto loaded = testing::LoadBytes(w.Bytes());
  ASSERT_EQ(loaded->code, 0);
  const GdsCell& a = loaded->Cell("A");
  ASSERT_EQ(a.boundaries.size(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const GdsPointList read = a.boundaries[i].points();
    EXPECT_EQ(P(read.begin(), read.end()), lists[i]) << "read, list " << i;
    const GdsPointList made = GdsBoundary::Make(arena, 1, lists[i]).points();
    EXPECT_EQ(P(made.begin(), made.end()), lists[i]) << "made, list " << i;
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(read[j], lists[i][j]) << i << " " << j;
  }
}

// The literal meaning of GdsBoundary::RectangleCorners: a box of non-zero size, the path
// closed, and its first four points four corners of the box one after the other, all
// counter-clockwise or all clockwise.
int LiteralRectangleCorners(const GdsPoint32 points[5]) {
  GdsPoint32 min = points[0], max = points[0];
  for (int i = 1; i < 5; ++i) {
    min = {std::min(min.x, points[i].x), std::min(min.y, points[i].y)};
    max = {std::max(max.x, points[i].x), std::max(max.y, points[i].y)};
  }
  if (min.x == max.x || min.y == max.y || !(points[4] == points[0])) return -1;
  const GdsPoint32 corners[4] = {min, {max.x, min.y}, max, {min.x, max.y}};
  int k[4];
  for (int i = 0; i < 4; ++i) {
    k[i] = -1;
    for (int c = 0; c < 4; ++c)
      if (points[i] == corners[c]) k[i] = c;
    if (k[i] < 0) return -1;
  }
  for (const int step : {1, 3}) {
    if ((k[0] + step) % 4 == k[1] && (k[1] + step) % 4 == k[2] && (k[2] + step) % 4 == k[3])
      return k[0] + (step == 3 ? 4 : 0);
  }
  return -1;
}

// Every list of five points on a 3 x 3 grid, in 32 and in 64 bits.
TEST(BoundaryTest, RectangleCornersOfEveryFivePointsOnASmallGridMatchTheirMeaning) {
  int rectangles = 0;
  for (int code = 0; code < 9 * 9 * 9 * 9 * 9; ++code) {
    GdsPoint32 narrow[5];
    GdsPoint wide[5];
    GdsPoint32 max{-1, -1};
    for (int i = 0, c = code; i < 5; ++i, c /= 9) {
      narrow[i] = {c % 9 % 3 * 10 - 10, c % 9 / 3 * 7};
      wide[i] = {narrow[i].x, narrow[i].y};
      max = {std::max(max.x, narrow[i].x), std::max(max.y, narrow[i].y)};
    }
    const int expected = LiteralRectangleCorners(narrow);
    rectangles += expected >= 0;
    ASSERT_EQ(GdsBoundary::RectangleCorners(narrow, max), expected) << code;
    ASSERT_EQ(GdsBoundary::RectangleCorners(wide, max), expected) << code;
  }
  // Each of the nine rectangles on the grid, from each corner and either way round.
  EXPECT_EQ(rectangles, 9 * 8);
}

// The boundary list keeps its entries through every way it grows (one by one, by a
// range, lengthened unset, past the size at which it moves into mapped blocks), also when
// what it is given is one of its own entries, and copies and moves as a value.
TEST(BoundaryListTest, KeepsItsEntriesThroughGrowthCopiesAndMoves) {
  const auto entry = [](int i) {
    return GdsBoundary::Rectangle(static_cast<std::uint16_t>(i % 60000), 0, {i, 0}, {i + 1, 1});
  };
  const auto holds = [](const GdsBoundaryList& list, const std::vector<int>& ids) {
    if (list.size() != ids.size()) return false;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (list[k].layer != ids[k] % 60000 || list[k].box().min_x != ids[k]) return false;
    }
    return true;
  };
  GdsBoundaryList list;
  std::vector<int> ids;
  // Far past the mapped blocks' threshold, one by one: each growth copies the list.
  constexpr int kMany = 200'000;
  ASSERT_GT(kMany * sizeof(GdsBoundary), LargeBlockAllocator<GdsBoundary>::kThreshold);
  for (int i = 0; i < kMany; ++i) {
    list.push_back(entry(i));
    ids.push_back(i);
  }
  ASSERT_TRUE(holds(list, ids));
  // An entry of its own, and a range of its own, when the list must grow for them.
  list.shrink_to_fit();
  EXPECT_EQ(list.capacity(), list.size());
  list.push_back(list[7]);
  ids.push_back(7);
  list.shrink_to_fit();
  list.Append(list.begin() + 10, list.begin() + 20);
  for (int i = 10; i < 20; ++i) ids.push_back(i);
  ASSERT_TRUE(holds(list, ids));
  EXPECT_THROW(list.at(list.size()), std::out_of_range);

  // Lengthened unset within its capacity, it stays where it is; filled and cut back, it
  // holds what was assigned.
  list.reserve(list.size() + 100);
  const GdsBoundary* where = list.data();
  const std::size_t before = list.size();
  list.ResizeUnset(before + 100);
  EXPECT_EQ(list.data(), where);
  for (int i = 0; i < 40; ++i) {
    list[before + i] = entry(kMany + i);
    ids.push_back(kMany + i);
  }
  list.ResizeUnset(before + 40);
  ASSERT_TRUE(holds(list, ids));
  // Lengthened past it, the entries move along.
  list.ResizeUnset(list.capacity() * 3);
  list.ResizeUnset(ids.size());
  ASSERT_TRUE(holds(list, ids));

  GdsBoundaryList copy = list;
  copy[0] = entry(5);
  EXPECT_TRUE(holds(list, ids));  // the copy has its own entries
  GdsBoundaryList moved = std::move(list);
  EXPECT_TRUE(holds(moved, ids));
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
  list = copy;
  EXPECT_EQ(list.size(), ids.size());
  EXPECT_EQ(list[0].box().min_x, 5);
  copy = std::move(moved);
  EXPECT_TRUE(holds(copy, ids));
  copy.clear();
  EXPECT_TRUE(copy.empty());
  copy.Append(list.begin(), list.begin() + 3);
  EXPECT_EQ(copy.size(), 3u);
}

}  // namespace
}  // namespace vorlen
