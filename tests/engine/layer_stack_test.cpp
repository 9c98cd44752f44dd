// Grid, offset table, radius index, cover map and markers of a stack built from values.

#include "engine/layer_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "base/parallel.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

// Builds grids and whole stacks from plain numbers and compares them with figures worked out by
// hand or by a slower serial method. The offset table gets most of the work: its order is checked
// against a reference merge sort, or against the properties of a stable order where only a large
// grid shows them. The radius index is then rebuilt from that sorted table, so it relies on the
// order being right. The offset tests change the thread count, which the fixture resets, while the
// remaining tests cover markers, a rejected grid and emptied layer slots.
Grid GridOf(float x, float y, float dx, float dy, int grid_n) {
  return LayGrid(test::WindowProcess(dx, dy, grid_n, x, y));
}

std::unique_ptr<LayerStack> TabledStack(float x, float y, float dx, float dy, int grid_n) {
  return test::MakeStack(dx, dy, grid_n, x, y);
}

struct GridCase {
  const char* name;
  float x, y, dx, dy;
  int grid_n;
  int grid_m;
  float spacing;
  // A whole number of spacings, so it can exceed 1.2 * dy: in the 10x4 case 400 * 12 / 999 =
  // 4.805, against 4.8.
  float grid_length;
};

TEST(LayGrid, FiguresOfTheGrid) {
  const GridCase cases[] = {
      {"20x5 at 201", 3.0f, 4.0f, 20.0f, 5.0f, 201, 51, 0.12f, 6.0f},
      // 1.2 * 4 / (12 / 999) = 399.6 rounds up to 400.
      {"10x4 at 1000", 0.0f, 0.0f, 10.0f, 4.0f, 1000, 401, 12.0f / 999.0f,
       400.0f * (12.0f / 999.0f)},
      {"square", -5.0f, 7.0f, 8.0f, 8.0f, 300, 300, 9.6f / 299.0f, 9.6f},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid g = GridOf(c.x, c.y, c.dx, c.dy, c.grid_n);
    const Grid* s = &g;
    EXPECT_EQ(s->grid_n, c.grid_n);
    EXPECT_EQ(s->grid_m, c.grid_m);
    EXPECT_FLOAT_EQ(s->spacing, c.spacing);
    EXPECT_FLOAT_EQ(s->grid_width, 1.2f * c.dx);
    EXPECT_FLOAT_EQ(s->grid_length, c.grid_length);
    // The grid starts one margin before the window: with x = 3 and dx = 20 the origin is 3 - 2 =
    // 1.
    EXPECT_FLOAT_EQ(s->grid_x0, c.x - 0.1f * c.dx);
    EXPECT_FLOAT_EQ(s->grid_y0, c.y - 0.1f * c.dy);
    EXPECT_FLOAT_EQ(s->margin_x, 0.1f * c.dx);
    EXPECT_FLOAT_EQ(s->margin_y, 0.1f * c.dy);
    // The last node lies on the grid's far edge.
    EXPECT_FLOAT_EQ(static_cast<float>(s->grid_n - 1) * s->spacing, s->grid_width);
  }
}

// The order the table must have: generation order (dm outer, dn inner), then a bottom-up
// merge sort that takes from the left run unless the right entry is strictly smaller.
std::vector<GridOffset> ReferenceTable(int grid_n, int grid_m, float spacing) {
  std::vector<GridOffset> table;
  // Both signs are needed because an offset leads from one node to another in either direction,
  // which gives (2 * grid_m - 1) * (2 * grid_n - 1) entries.
  for (int dm = -(grid_m - 1); dm <= grid_m - 1; ++dm) {
    for (int dn = -(grid_n - 1); dn <= grid_n - 1; ++dn) {
      // Distances are later compared with ==, so the sum stays in int and the root is taken in
      // float before scaling. Another order of operations could round differently.
      table.push_back({dn, dm, std::sqrt(static_cast<float>(dn * dn + dm * dm)) * spacing});
    }
  }
  std::vector<GridOffset> scratch(table.size());
  const std::size_t n = table.size();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      // Clamping to n handles the short end of the table. With n = 9 and width = 4, the run at lo
      // = 8 gets mid = hi = 9 and is copied without a partner.
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        scratch[k++] = table[j].distance < table[i].distance ? table[j++] : table[i++];
      while (i < mid) scratch[k++] = table[i++];
      while (j < hi) scratch[k++] = table[j++];
    }
    // The merged runs go back into table after each pass, so the result is there whatever the
    // number of passes.
    table.swap(scratch);
  }
  return table;
}

bool SameTable(std::span<const GridOffset> a, std::span<const GridOffset> b, std::string* where) {
  if (a.size() != b.size()) {
    *where = "size " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].dn != b[i].dn || a[i].dm != b[i].dm || a[i].distance != b[i].distance) {
      *where = "entry " + std::to_string(i) + ": (" + std::to_string(a[i].dn) + ", " +
               std::to_string(a[i].dm) + ") vs (" + std::to_string(b[i].dn) + ", " +
               std::to_string(b[i].dm) + ")";
      return false;
    }
  }
  return true;
}

class OffsetTable : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a count of 8 or 6 set by one test does not carry over
  // into the next.
  void TearDown() override { SetThreadCount(0); }
};

TEST_F(OffsetTable, StartsWithTheNearestNodesInGenerationOrder) {
  auto s = TabledStack(0, 0, 20, 5, 201);
  ASSERT_EQ(static_cast<std::int32_t>(s->tables.offsets.size()), (2 * 51 - 1) * (2 * 201 - 1));
  // Pairs are {dn, dm}. The four neighbours tie at one spacing, so generation order decides: dm =
  // -1 comes first, then dm = 0 with dn = -1 and 1, then dm = 1.
  const int expected[][2] = {{0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s->tables.offsets[i].dn, expected[i][0]) << i;
    EXPECT_EQ(s->tables.offsets[i].dm, expected[i][1]) << i;
  }
  EXPECT_EQ(s->tables.offsets[0].distance, 0.0f);
  EXPECT_EQ(s->tables.offsets[1].distance, s->grid.spacing);
}

TEST_F(OffsetTable, IsExactlyTheStableMergeSortOrderForAnyThreadCount) {
  struct Case {
    float dx, dy;
    int grid_n;
  };
  // The last case is the small extreme: two nodes across give at most 3 * 3 = 9 entries for up to
  // 8 threads.
  const Case cases[] = {{20, 5, 201}, {7, 7, 211}, {3, 1.1f, 240}, {10, 2.5f, 2}};
  for (const Case& c : cases) {
    const Grid probe = GridOf(0, 0, c.dx, c.dy, c.grid_n);
    const std::vector<GridOffset> expected =
        ReferenceTable(probe.grid_n, probe.grid_m, probe.spacing);
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << c.grid_n << " nodes, " << threads << " threads");
      // Must come before the stack is built, since the table is made during that call.
      SetThreadCount(threads);
      auto s = TabledStack(0, 0, c.dx, c.dy, c.grid_n);
      std::string where;
      EXPECT_TRUE(SameTable(s->tables.offsets, expected, &where)) << where;
    }
  }
}

// Distinct d2 values only round to one distance beyond d2 = 4,197,201 (the first such pair
// of offsets that both exist shows at 1600 nodes), so the tie order
// across d2 shows only on large grids. There the table is checked against the properties
// that define the stable order: every offset once with its distance, distances never
// decreasing, and equal distances in generation order.
TEST_F(OffsetTable, KeepsGenerationOrderAcrossDistinctSquaredDistancesThatTie) {
  std::vector<GridOffset> serial;
  for (int threads : {1, 6}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    SetThreadCount(threads);
    auto s = TabledStack(0, 0, 10, 10, 1600);
    const int half = s->grid.grid_n - 1;
    const int width = 2 * half + 1;
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(width) * width, 0);
    int cross_ties = 0;
    std::string fault;
    for (std::size_t i = 0; i < s->tables.offsets.size() && fault.empty(); ++i) {
      const GridOffset& e = s->tables.offsets[i];
      const auto d2 = [](const GridOffset& o) { return o.dn * o.dn + o.dm * o.dm; };
      const std::size_t key = static_cast<std::size_t>(e.dm + half) * width + (e.dn + half);
      if (e.dn < -half || e.dn > half || e.dm < -half || e.dm > half || seen[key]) {
        fault = "bad or repeated offset at " + std::to_string(i);
      } else if (e.distance != std::sqrt(static_cast<float>(d2(e))) * s->grid.spacing) {
        fault = "wrong distance at " + std::to_string(i);
      } else if (i > 0) {
        const GridOffset& p = s->tables.offsets[i - 1];
        if (e.distance < p.distance) fault = "not sorted at " + std::to_string(i);
        if (e.distance == p.distance && (e.dm < p.dm || (e.dm == p.dm && e.dn <= p.dn))) {
          fault = "tie out of generation order at " + std::to_string(i);
        }
        cross_ties += e.distance == p.distance && d2(e) != d2(p);
      }
      seen[key] = 1;
    }
    EXPECT_EQ(fault, "");
    EXPECT_EQ(s->tables.offsets.size(), seen.size());
    EXPECT_GT(cross_ties, 0);  // the case this test is for is present
    if (threads == 1) {
      serial.assign(s->tables.offsets.begin(), s->tables.offsets.end());
    } else {
      std::string where;
      EXPECT_TRUE(SameTable(s->tables.offsets, serial, &where)) << where;
    }
  }
}

TEST_F(OffsetTable, RadiusIndexHoldsTheLastIndexOfEveryBucket) {
  // The index is taken bucket by bucket of the sort, the last entry of each against the
  // next bucket's first: several thread counts cut the buckets differently, and the larger
  // grid spreads one whole spacing over several buckets and ties distinct d2.
  struct Case {
    float dx, dy;
    int grid_n;
  };
  for (const Case c : {Case{9.0f, 4.0f, 120}, Case{10.0f, 10.0f, 700}, Case{3.0f, 0.1f, 5}}) {
    for (const int threads : {1, 3, 0}) {
      SCOPED_TRACE(::testing::Message() << c.grid_n << " nodes, " << threads << " threads");
      SetThreadCount(threads);
      auto s = TabledStack(0, 0, c.dx, c.dy, c.grid_n);
      ASSERT_EQ(s->tables.radius_index.size(), 2u * static_cast<std::size_t>(c.grid_n));
      std::vector<std::int32_t> expected(2 * static_cast<std::size_t>(c.grid_n), 0);
      std::int32_t last_below_two = 0;
      for (std::size_t i = 0; i < s->tables.offsets.size(); ++i) {
        const float d = s->tables.offsets[i].distance;
        const auto k = static_cast<std::size_t>(d / s->grid.spacing);
        if (k < expected.size()) expected[k] = static_cast<std::int32_t>(i);
        if (d < 2.0f * s->grid.spacing) last_below_two = static_cast<std::int32_t>(i);
      }
      EXPECT_EQ(s->tables.radius_index, expected);
      EXPECT_EQ(s->tables.radius_index[0], 0);
      EXPECT_EQ(s->tables.radius_index[1], last_below_two);
    }
  }
}

TEST(BuildTables, CoverAndMarkers) {
  auto s = TabledStack(1, 1, 20, 5, 201);
  ASSERT_EQ(s->cover.size(), 201u * 51u);
  for (const CoverCell& c : s->cover) {
    ASSERT_EQ(c.layer, 0);
    ASSERT_EQ(c.height, 0.0f);
  }
  const HeightMarkers& h = s->height_markers;
  EXPECT_EQ(h.rows, 2);  // 50 / 200 * 10 = 2.5, truncated
  // Two rows of ten markers; ten markers have nine gaps, hence the 9 in the step below.
  EXPECT_EQ(h.count, 20);
  EXPECT_FLOAT_EQ(h.step,
                  (201.0f - 2.0f * s->grid.margin_x / s->grid.spacing) / 9.0f);  // about 17.8
}

TEST(BuildTables, RejectsAGridTallerThanWide) {
  Grid grid = GridOf(0, 0, 10, 10, 200);
  // A square window gives 200 rows for 200 columns, so one more row is the smallest grid that
  // breaks the rule.
  grid.grid_m = 201;
  EXPECT_THROW(LayerStack(ProcessFile{}, grid), SetupError);
}

TEST(RemoveLayer, LeavesAnEmptySlot) {
  auto s = TabledStack(0, 0, 10, 10, 200);
  for (int i = 0; i < 3; ++i)
    s->layers.push_back(std::make_unique<Layer>(s->grid.grid_n, s->grid.grid_m, s->grid.spacing));
  s->RemoveLayer(1);
  s->RemoveLayer(2);
  s->RemoveLayer(2);  // already empty
  // Removal empties a slot but does not close the gap, so the indices of the other layers stay
  // valid.
  ASSERT_EQ(s->layers.size(), 3u);
  EXPECT_NE(s->layers[0], nullptr);
  EXPECT_EQ(s->layers[1], nullptr);
  EXPECT_EQ(s->layers[2], nullptr);
  EXPECT_EQ(s->LiveLayerCount(), 1);
}

}  // namespace
}  // namespace vorlen
