// Cover map, substrate, coating and smoothing, disc helpers, strip and dump.

#include "engine/layer_ops.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif  // !_WIN32

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "base/isa.h"
#include "base/parallel.h"
#include "base/platform.h"
#include "engine/smooth_kernel.h"
#include "process/color_table.h"
#include "process/process_reader.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

using test::MakeStack;

// A stack of exactly grid_n x grid_m nodes at the given spacing (for tiny fixtures).
std::unique_ptr<LayerStack> TinyStack(int grid_n, int grid_m, float spacing) {
  Grid grid;
  grid.grid_n = grid_n;
  grid.grid_m = grid_m;
  grid.spacing = spacing;
  return std::make_unique<LayerStack>(ProcessFile{}, grid);
}

// The stack owns the layer on the heap, so the returned reference stays valid while later calls
// grow the vector; it ends when the slot is reset, as a strip does to resist. The new layer's slot
// number is the stack's size before the call.
Layer& Append(LayerStack& s) {
  s.layers.push_back(std::make_unique<Layer>(s.grid.grid_n, s.grid.grid_m, s.grid.spacing));
  return *s.layers.back();
}

std::size_t At(const LayerStack& s, int n, int m) { return s.grid.Index(n, m); }

// The cover rule as written: the node itself, then its eight neighbours, slots from the top.
std::vector<CoverCell> ReferenceCover(const LayerStack& s, std::vector<CoverCell> cover) {
  // The order of the nine nodes does not affect the result: whichever one shows the layer present,
  // the cell gets the same slot and the height at the centre node.
  const int d[9][2] = {{0, 0},  {0, 1},  {-1, 1}, {-1, 0}, {-1, -1},
                       {0, -1}, {1, -1}, {1, 0},  {1, 1}};
  for (int m = 0; m < s.grid.grid_m; ++m) {
    for (int n = 0; n < s.grid.grid_n; ++n) {
      bool found = false;
      // The index is unsigned, so it is tested before it is lowered; the loop ends after slot 0
      // without wrapping. Empty slots are passed over but still count, so slot numbers match
      // positions in the vector.
      for (std::size_t slot = s.layers.size(); slot-- > 0 && !found;) {
        const Layer* l = s.layers[slot].get();
        if (!l) continue;
        for (const auto& o : d) {
          const int nn = n + o[0], mm = m + o[1];
          if (nn < 0 || mm < 0 || nn >= s.grid.grid_n || mm >= s.grid.grid_m) continue;
          const std::size_t j = At(s, nn, mm);
          // Negated equality makes a NaN thickness count as present, since NaN compares unequal to
          // 0; a test for a thickness above 0 would treat such a node as absent.
          if (!(l->top[j] - l->bottom[j] == 0.0f)) {
            // The height is the layer's top at the node itself, not at the neighbour that made it
            // present. Where the layer is absent at the node, that top equals its bottom there.
            cover[At(s, n, m)] = CoverCell{static_cast<std::int32_t>(slot), l->top[At(s, n, m)]};
            found = true;
            break;
          }
        }
      }
    }
  }
  // A node with no layer present in its neighbourhood keeps the cell that was passed in, which is
  // why the cover comes in as a filled copy.
  return cover;
}

bool SameCover(std::span<const CoverCell> a, std::span<const CoverCell> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].layer != b[i].layer) return false;
    // Comparing bits lets a NaN height match itself, which == would refuse, and tells 0.0 from
    // -0.0.
    if (std::memcmp(&a[i].height, &b[i].height, sizeof(float)) != 0) return false;
  }
  return true;
}

class LayerOps : public ::testing::Test {
 protected:
  void TearDown() override {
    LimitIsa(Isa::kAvx512);
    SetThreadCount(0);
  }
};

TEST_F(LayerOps, CoverTakesALayerAbsentAtTheNodeButPresentAtADiagonalNeighbour) {
  auto s = TinyStack(5, 5, 1.0f);
  Layer& base = Append(*s);
  for (std::size_t i = 0; i < base.top.size(); ++i) base.top.Mutable()[i] = 1.0f;
  Layer& upper = Append(*s);  // lies on the base: bottom 1 everywhere
  // Equal top and bottom make the layer absent at a node while its surface still has a height
  // there, which is what the cover takes at the neighbours of (3, 3).
  for (std::size_t i = 0; i < upper.top.size(); ++i) upper.top.Mutable()[i] = upper.bottom.Mutable()[i] = 1.0f;
  upper.top.Mutable()[At(*s, 3, 3)] = 2.0f;  // present only at (3, 3)
  RecomputeCover(*s);
  EXPECT_EQ(s->cover[At(*s, 3, 3)].layer, 1);
  EXPECT_EQ(s->cover[At(*s, 3, 3)].height, 2.0f);
  EXPECT_EQ(s->cover[At(*s, 2, 2)].layer, 1);  // diagonal neighbour: upper's top there is 1
  EXPECT_EQ(s->cover[At(*s, 2, 2)].height, 1.0f);
  EXPECT_EQ(s->cover[At(*s, 4, 2)].layer, 1);
  EXPECT_EQ(s->cover[At(*s, 1, 3)].layer, 0);  // two nodes away: the base
  EXPECT_EQ(s->cover[At(*s, 3, 1)].layer, 0);
}

TEST_F(LayerOps, CoverMatchesTheRuleOnLayeredPatchesForAnyThreadCount) {
  auto s = MakeStack(6, 4, 37);
  // Layers present only in scattered patches, empty slots, NaN heights and a node no
  // layer covers (which keeps its previous cell).
  std::uint32_t seed = 12345;
  // The fixed seed and the wrapping 32-bit arithmetic give the same pattern on every run. The
  // shift drops the low eight bits, which repeat after short cycles in a generator of this kind
  // and would show as stripes.
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int l = 0; l < 6; ++l) {
    Layer& layer = Append(*s);
    for (std::size_t i = 0; i < layer.top.size(); ++i) {
      layer.bottom.Mutable()[i] = static_cast<float>(l);
      // Modulo 1 is 0 for any number, so slot 0 is present at each node; the other slots are
      // present at about one node in nine.
      layer.top.Mutable()[i] =
          next() % (l == 0 ? 1u : 9u) == 0 ? static_cast<float>(l) + 0.5f : layer.bottom[i];
    }
  }
  // The base's bottom is 0 here too, so the base can cover this corner only through its three
  // neighbours, and then with height 0.
  s->layers[0]->top.Mutable()[At(*s, 0, 0)] = 0.0f;  // base absent at a corner
  // Minus its bottom of 3 this is still NaN, so slot 3 counts as present here and at the nodes
  // around it.
  s->layers[3]->top.Mutable()[At(*s, 20, 10)] = std::numeric_limits<float>::quiet_NaN();
  // A null slot must be skipped without renumbering: slot 5 still has to appear as 5 in the cover.
  s->layers[4].reset();
  // No layer has this slot or height, so a cell that was left alone can be told from one that was
  // computed.
  for (CoverCell& c : s->cover.Mutable()) c = CoverCell{-7, -7.0f};
  const std::vector<CoverCell> before(s->cover);
  const std::vector<CoverCell> expected = ReferenceCover(*s, before);
  for (int threads : {1, 4, 16}) {
    SCOPED_TRACE(threads);
    SetThreadCount(threads);
    // Starting again from the same cells keeps a node missed by this run from passing on the value
    // that the run before it left there.
    s->cover.Mutable().assign(before.begin(), before.end());
    RecomputeCover(*s);
    EXPECT_TRUE(SameCover(s->cover, expected));
  }
}

// Rows of more than one 64-node word and more than one band of rows: a node's left or
// right neighbour may lie in the next word, a layer may cover whole rows (so the layers
// below are never looked at there) or end in the middle of a word.
TEST_F(LayerOps, CoverMatchesTheRuleAcrossWordAndBandBoundaries) {
  struct Case {
    int grid_n, grid_m;
  };
  // Widths around the word size: 64 fills one word exactly, 65 puts a single node into a second,
  // 129 a single node into a third, and 200 is three words and 8 nodes.
  for (const Case& c : {Case{64, 3}, Case{65, 40}, Case{129, 17}, Case{200, 70}}) {
    auto s = TinyStack(c.grid_n, c.grid_m, 0.1f);
    std::uint32_t seed = 99;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int l = 0; l < 5; ++l) {
      Layer& layer = Append(*s);
      for (int m = 0; m < s->grid.grid_m; ++m) {
        for (int n = 0; n < s->grid.grid_n; ++n) {
          const std::size_t i = At(*s, n, m);
          layer.bottom.Mutable()[i] = static_cast<float>(l);
          bool present = false;
          if (l == 0) present = next() % 50 != 0;             // holes in the base
          // Columns 63 and 64 touch across a word border: column 62 sees the layer through 63, and
          // column 65 through 64.
          if (l == 1) present = n % 64 == 63 || n % 64 == 0;  // word ends only
          // With the neighbour rule, rows 4, 5 and 6 are covered by row 5, while rows 2 and 3 are
          // left to the layers below.
          if (l == 2) present = m % 5 == 0;                   // whole rows
          if (l == 3) present = next() % 30 == 0;             // scattered nodes
          // Blocks 7 nodes wide and 4 rows high, one block in six: n 7 to 13 with m 20 to 23 gives
          // (1 + 5) % 6 = 0. Their edges fall inside words as well as near the ends.
          if (l == 4) present = (n / 7 + m / 4) % 6 == 0;     // patches
          layer.top.Mutable()[i] = present ? layer.bottom[i] + 0.25f : layer.bottom[i];
        }
      }
    }
    for (CoverCell& cell : s->cover.Mutable()) cell = CoverCell{-1, -1.0f};
    const std::vector<CoverCell> before(s->cover);
    const std::vector<CoverCell> expected = ReferenceCover(*s, before);
    for (Isa isa : {Isa::kAvx512, Isa::kAvx2, Isa::kBaseline}) {
      for (int threads : {1, 3, 16}) {
        SCOPED_TRACE(testing::Message() << c.grid_n << " x " << c.grid_m << ", " << IsaName(isa)
                                        << ", " << threads << " threads");
        // This is only an upper limit: on a machine without the set asked for, the case runs again
        // with the best one it has.
        LimitIsa(isa);
        SetThreadCount(threads);
        s->cover.Mutable().assign(before.begin(), before.end());
        RecomputeCover(*s);
        EXPECT_TRUE(SameCover(s->cover, expected));
      }
    }
  }
}

// The reader gives the Substrate step the first "beige" of the table it reads with; the
// step lays it down.
TEST_F(LayerOps, SubstrateIsBeigeFromTheFirstExactMatchOrElseBlack) {
  const auto substrate = [](const ColorTable& colors) {
    ProcessFile file;
    MessageLog quiet(std::make_shared<MemoryLogSink>());
    ReadProcessText(file, "settings -version 4\nlocation -x 0 -y 0 -dx 10 -dy 4\ngds -cell T\n",
                    colors, quiet);
    const ProcessStep step = file.steps.at(0);
    auto s = MakeStack(10, 4, 200);
    SubstrateStep(*s, step);
    return std::unique_ptr<LayerStack>(std::move(s));
  };
  const auto s = substrate(ColorTable{{{"Beige", 1, 2, 3}, {"beige", 245, 245, 220}, {"beige", 9, 9, 9}}});
  EXPECT_EQ(s->layers[0]->color[0], static_cast<float>(245 / 255.0));
  EXPECT_EQ(s->layers[0]->color[1], static_cast<float>(245 / 255.0));
  EXPECT_EQ(s->layers[0]->color[2], static_cast<float>(220 / 255.0));

  const auto black = substrate(ColorTable{{{"wheat", 245, 222, 179}}});
  EXPECT_EQ(black->layers[0]->color[0], 0.0f);
  EXPECT_EQ(black->layers[0]->color[1], 0.0f);
  EXPECT_EQ(black->layers[0]->color[2], 0.0f);
}

TEST_F(LayerOps, SubstrateSpansFivePercentOfTheWindowWidth) {
  auto s = MakeStack(10, 4, 200);
  SubstrateStep(*s, ProcessStep{});
  ASSERT_EQ(s->layers.size(), 1u);
  const Layer& sub = *s->layers[0];
  EXPECT_EQ(sub.material, "_SUB_");
  EXPECT_EQ(sub.legend_name, "SUBSTRATE");
  EXPECT_EQ(sub.alpha, 1.0f);
  EXPECT_FALSE(sub.is_resist);
  EXPECT_EQ(s->substrate_thickness, 0.5f);
  for (std::size_t i = 0; i < sub.top.size(); ++i) {
    ASSERT_EQ(sub.bottom[i], 0.0f);
    ASSERT_EQ(sub.top[i], 0.5f);
    ASSERT_EQ(s->cover[i].layer, 0);
    ASSERT_EQ(s->cover[i].height, 0.5f);
  }
}

// A surface with a step 0.3 um high along x = 2 um, on a substrate.
std::unique_ptr<LayerStack> SteppedSurface() {
  auto s = MakeStack(4, 2, 200);
  SubstrateStep(*s, ProcessStep{});
  Layer& mesa = Append(*s);
  for (int m = 0; m < s->grid.grid_m; ++m) {
    for (int n = 0; n < s->grid.grid_n; ++n) {
      const std::size_t i = At(*s, n, m);
      mesa.bottom.Mutable()[i] = mesa.top.Mutable()[i] = s->cover[i].height;
      if (static_cast<float>(n) * s->grid.spacing >= 2.0f) mesa.top.Mutable()[i] += 0.3f;
    }
  }
  RecomputeCover(*s);
  return s;
}

TEST_F(LayerOps, CoatingWithoutPlanarisationIsExactlyConformal) {
  auto s = SteppedSurface();
  Layer layer(s->grid.grid_n, s->grid.grid_m, s->grid.spacing);
  // The layer is not appended to the stack, so the cover goes on describing the surface underneath
  // and can serve as the expected bottom afterwards.
  CoatLayer(*s, layer, 0.1f, 0.0f);
  for (std::size_t i = 0; i < layer.top.size(); ++i) {
    ASSERT_EQ(layer.bottom[i], s->cover[i].height);
    ASSERT_EQ(layer.top[i], s->cover[i].height + 0.1f) << i;
  }
}

// Plain disc average of the tops over the disc's nodes inside the grid.
std::vector<float> ReferenceAverage(const LayerStack& s, const std::vector<float>& top, float r) {
  // For a radius of 0 or more the disc holds the node itself, so the count below is at least 1 and
  // the division is defined.
  const std::vector<NodeOffset> disc = DiscOffsets(s, r);
  std::vector<float> out(top.size());
  for (int m = 0; m < s.grid.grid_m; ++m) {
    for (int n = 0; n < s.grid.grid_n; ++n) {
      double sum = 0;
      int count = 0;
      for (const NodeOffset& d : disc) {
        const int nn = n + d.dn, mm = m + d.dm;
        // Nodes outside the grid are left out of both sum and count: at a border the average is
        // taken over fewer nodes, not pulled towards 0.
        if (nn < 0 || mm < 0 || nn >= s.grid.grid_n || mm >= s.grid.grid_m) continue;
        sum += top[At(s, nn, mm)];
        ++count;
      }
      out[At(s, n, m)] = static_cast<float>(sum / count);
    }
  }
  return out;
}

TEST_F(LayerOps, PlanarisedCoatingLevelsNearTheStepAndKeepsItsThicknessFarAway) {
  auto s = SteppedSurface();
  const float t = 0.1f;
  const float radius = t * 2.2f;  // 0.22 um, about 9 nodes
  Layer layer(s->grid.grid_n, s->grid.grid_m, s->grid.spacing);
  CoatLayer(*s, layer, t, 1.0f);

  std::vector<float> conformal(layer.top.size());
  for (std::size_t i = 0; i < conformal.size(); ++i) conformal[i] = s->cover[i].height + t;
  const std::vector<float> average = ReferenceAverage(*s, conformal, radius);
  int levelled = 0;
  for (int m = 0; m < s->grid.grid_m; ++m) {
    for (int n = 0; n < s->grid.grid_n; ++n) {
      const std::size_t i = At(*s, n, m);
      ASSERT_GE(layer.top[i], layer.bottom[i]);
      // The average may fall below the surface on the high side of the step: tops of 0.6 and 0.3
      // in equal shares average 0.45, under the bottom of 0.5. The top then stops at the bottom,
      // so the film has no thickness there and no negative one.
      const float expected = std::max(layer.bottom[i], average[i]);
      // The reference adds each disc afresh, in another order than a sliding sum, so the last bits
      // may differ.
      ASSERT_NEAR(layer.top[i], expected, 1e-5f) << n << ", " << m;
      const float x = static_cast<float>(n) * s->grid.spacing;
      if (std::fabs(x - 2.0f) > radius + 2 * s->grid.spacing) {
        // Here the disc sees equal tops only. A double holds the sum of that many equal floats
        // exactly, so dividing by the count gives the same float back and equality can be
        // demanded.
        ASSERT_EQ(layer.top[i], conformal[i]) << n << ", " << m;
      } else if (layer.top[i] != conformal[i]) {
        ++levelled;
      }
    }
  }
  // Guards against a coating that skips the levelling but still stays within the tolerance.
  EXPECT_GT(levelled, 0);
}

// The sliding disc sum exactly as written: one row at a time, every bounds test, the
// running sum in double in this order.
void ReferenceSmoothTop(const LayerStack& s, Layer& layer, float r) {
  const std::vector<NodeOffset> disc = DiscOffsets(s, r), edge = EdgeOffsets(s, r);
  const int gn = s.grid.grid_n, gm = s.grid.grid_m;
  auto inside = [&](int n, int m) { return n >= 0 && m >= 0 && n < gn && m < gm; };
  std::vector<float> average(layer.top.size());
  // Sum and count start afresh in each row, so rounding does not carry over from one row to the
  // next. This makes the rows independent, and sharing them among threads cannot change a bit.
  for (int m = 0; m < gm; ++m) {
    double sum = 0;
    int count = 0;
    for (const NodeOffset& d : disc) {
      if (inside(d.dn, m + d.dm)) {
        sum += layer.top[At(s, d.dn, m + d.dm)];
        ++count;
      }
    }
    average[At(s, 0, m)] = static_cast<float>(sum / count);
    for (int n = 1; n < gn; ++n) {
      // An edge entry is a node just left of the disc whose right neighbour lies in it. Moving
      // from n - 1 to n therefore drops n + dn and takes in its mirror image n - dn - 1. With
      // radius 0 the entry is (-1, 0): node n - 1 leaves and node n enters.
      for (const NodeOffset& e : edge) {
        // The two bounds tests are separate because near a border only one of the two nodes may
        // exist. The subtraction comes before the addition for each entry; another order would
        // round differently.
        if (inside(n + e.dn, m + e.dm)) {
          sum -= layer.top[At(s, n + e.dn, m + e.dm)];
          --count;
        }
        if (inside(n - e.dn - 1, m + e.dm)) {
          sum += layer.top[At(s, n - e.dn - 1, m + e.dm)];
          ++count;
        }
      }
      average[At(s, n, m)] = static_cast<float>(sum / count);
    }
  }
  // The tops are replaced only after the last average is done; writing them earlier would feed
  // smoothed heights into the sums of later rows.
  for (std::size_t i = 0; i < average.size(); ++i) {
    layer.top.Mutable()[i] = layer.bottom[i] > average[i] ? layer.bottom[i] : average[i];
  }
}

TEST_F(LayerOps, SmoothingFollowsTheSerialOrderBitForBitForAnyThreadCount) {
  auto s = SteppedSurface();
  // Tops of widely different magnitudes: their double sums round, so any change in the
  // order of the additions shows in the bits (sums of similar floats would be exact).
  Layer rough(s->grid.grid_n, s->grid.grid_m, s->grid.spacing);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < rough.top.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float mantissa = 1.0f + static_cast<float>(seed >> 9) / 8388608.0f;
    rough.bottom.Mutable()[i] = 0.0f;
    rough.top.Mutable()[i] = std::ldexp(mantissa, static_cast<int>(seed % 41) - 30);
  }
  for (float radius :
       {0.6f, 3 * s->grid.spacing, 0.0f, 1000.0f}) {  // the last covers the whole grid
    Layer expected = rough;
    ReferenceSmoothTop(*s, expected, radius);
    // 1, 5, 8 and 16 threads cut the rows into groups of every width (see PlanRowGroups).
    for (int threads : {1, 5, 8, 16}) {
      SCOPED_TRACE(testing::Message() << "radius " << radius << ", " << threads << " threads");
      SetThreadCount(threads);
      Layer layer = rough;
      SmoothTop(*s, layer, radius);
      EXPECT_EQ(
          std::memcmp(expected.top.data(), layer.top.data(), layer.top.size() * sizeof(float)), 0);
    }
  }
}

// Every instruction set's kernel against the literal serial order, on a grid whose rows
// are not a multiple of the rows done side by side.
TEST_F(LayerOps, SmoothingOfEveryInstructionSetFollowsTheSerialOrderBitForBit) {
  auto s = TinyStack(53, 37, 0.1f);
  Layer rough(s->grid.grid_n, s->grid.grid_m, s->grid.spacing);
  std::uint32_t seed = 11;
  for (std::size_t i = 0; i < rough.top.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float mantissa = 1.0f + static_cast<float>(seed >> 9) / 8388608.0f;
    // The low three bits of this generator run through a cycle of eight, so every eighth node gets
    // the raised bottom; with 53 nodes a row, these nodes shift from row to row.
    rough.bottom.Mutable()[i] = (seed & 7) == 0 ? 1.0f : 0.0f;  // some bottoms above the average
    // Adding the bottom keeps the top from lying below it. Above a bottom of 1 the smallest
    // additions round away, which leaves a layer of no thickness.
    rough.top.Mutable()[i] = std::ldexp(mantissa, static_cast<int>(seed % 41) - 30) + rough.bottom[i];
  }
  for (float radius : {0.25f, 0.7f, 0.0f, 100.0f}) {
    Layer expected = rough;
    ReferenceSmoothTop(*s, expected, radius);
    for (const auto& [isa, threads] :
         {std::pair{Isa::kBaseline, 1}, {Isa::kBaseline, 4}, {Isa::kAvx2, 3}, {Isa::kAvx512, 2}}) {
      SCOPED_TRACE(testing::Message() << "radius " << radius << ", " << IsaName(isa) << ", "
                                      << threads << " threads");
      LimitIsa(isa);
      SetThreadCount(threads);
      Layer layer = rough;
      SmoothTop(*s, layer, radius);
      EXPECT_EQ(
          std::memcmp(expected.top.data(), layer.top.data(), layer.top.size() * sizeof(float)), 0);
    }
  }
}

// The groups of the sliding sums take every row once, in order, one to four vectors wide,
// and share the rows out evenly among the threads.
TEST(SmoothRowGroups, CoverEveryRowOnceAndShareThemOutEvenly) {
  struct Case {
    std::int64_t rows, vector_rows, threads;
  };
  const Case cases[] = {{1000, 8, 15}, {1000, 8, 2}, {1000, 8, 1}, {1000, 4, 15}, {1000, 2, 16},
                        {37, 8, 2},    {37, 2, 4},   {1, 8, 15},   {8, 8, 15},   {1201, 8, 7},
                        {0, 8, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.vector_rows << " a vector, "
                                    << c.threads << " threads");
    const auto groups = smooth::PlanRowGroups(c.rows, c.vector_rows, c.threads);
    std::int64_t next = 0;
    for (const smooth::RowGroup& g : groups) {
      ASSERT_EQ(g.first, next);
      ASSERT_GE(g.vectors, 1);
      ASSERT_LE(g.vectors, smooth::kMaxGroupVectors);
      next += g.vectors * c.vector_rows;
    }
    const std::int64_t vectors = (c.rows + c.vector_rows - 1) / c.vector_rows;
    EXPECT_EQ(next, vectors * c.vector_rows);
    if (groups.empty()) continue;
    // Handed out in order to whichever thread is free, a group taking as long as its
    // vectors: the busiest thread ends within the last group's width of an even share (32
    // groups of four vectors on 15 threads, the last of one, would give 12 against 9).
    std::vector<std::int64_t> busy(static_cast<std::size_t>(c.threads), 0);
    for (const smooth::RowGroup& g : groups) {
      *std::min_element(busy.begin(), busy.end()) += g.vectors;
    }
    const std::int64_t most = *std::max_element(busy.begin(), busy.end());
    EXPECT_LE(most, (vectors + c.threads - 1) / c.threads + groups.back().vectors - 1);
  }
}

TEST_F(LayerOps, RadiusZeroLeavesTheTopUnchanged) {
  auto s = SteppedSurface();
  Layer& mesa = *s->layers[1];
  const std::vector<float> before(mesa.top);
  // The disc is the node alone, so the average is its own top divided by 1, and the limit at the
  // bottom changes nothing because no top lies below it.
  SmoothTop(*s, mesa, 0.0f);
  EXPECT_EQ(mesa.top, before);
}

TEST_F(LayerOps, DiscAndEdgeOffsets) {
  auto s = MakeStack(10, 10, 200);
  const float sp = s->grid.spacing;
  auto pairs = [](const std::vector<NodeOffset>& v) {
    std::vector<std::pair<int, int>> out;
    for (const NodeOffset& o : v) out.emplace_back(o.dn, o.dm);
    return out;
  };
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ(pairs(DiscOffsets(*s, 0.0f)), (P{{0, 0}}));
  // The order is part of the check, since the smoothing sums follow it: nearest first, and at
  // equal distance by dm, then by dn.
  EXPECT_EQ(pairs(DiscOffsets(*s, sp)), (P{{0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}}));
  // Even the centre, at distance 0, lies outside a negative radius, so the list is empty.
  EXPECT_EQ(pairs(DiscOffsets(*s, -1.0f)), P{});
  // The node to the left is outside the disc and its right neighbour, the centre, is inside.
  EXPECT_EQ(pairs(EdgeOffsets(*s, 0.0f)), (P{{-1, 0}}));

  // The edge list against its definition, scanned over the whole table.
  for (float r : {0.5f * sp, sp, 2.5f * sp, 7.0f * sp, 30.3f * sp}) {
    SCOPED_TRACE(r / sp);
    P expected;
    for (const GridOffset& e : s->tables.offsets) {
      const double dn1 = e.dn + 1.0, dm = e.dm;
      // The first test uses the table's float distance, the second recomputes the shifted node's
      // distance in double. Both are kept as they are because a node right on the rim could change
      // sides in the other precision.
      if (e.distance > r &&
          std::sqrt(dn1 * dn1 + dm * dm) * static_cast<double>(sp) <= static_cast<double>(r)) {
        expected.emplace_back(e.dn, e.dm);
      }
    }
    // Two empty lists would match and prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(pairs(EdgeOffsets(*s, r)), expected);
  }
}

TEST_F(LayerOps, StripRemovesResistLayersAndKeepsTheOtherSlots) {
  auto s = SteppedSurface();  // slots 0 and 1
  Layer& resist = Append(*s);
  resist.is_resist = true;
  for (std::size_t i = 0; i < resist.top.size(); ++i) {
    resist.bottom.Mutable()[i] = s->cover[i].height;
    resist.top.Mutable()[i] = resist.bottom[i] + 1.0f;
  }
  // A second resist layer that is absent at node 0, as the cover of 2 there shows; the strip must
  // remove it as well.
  Append(*s).is_resist = true;
  RecomputeCover(*s);
  ASSERT_EQ(s->cover[0].layer, 2);
  StripStep(*s, ProcessStep{});
  // Stripped slots become null and are not erased, so the layers that remain keep the slot numbers
  // by which the cover names them.
  ASSERT_EQ(s->layers.size(), 4u);
  EXPECT_NE(s->layers[0], nullptr);
  EXPECT_NE(s->layers[1], nullptr);
  EXPECT_EQ(s->layers[2], nullptr);
  EXPECT_EQ(s->layers[3], nullptr);
  // The strip has to renew the cover itself: the cells named slot 2 before, and nothing here
  // recomputes them.
  for (const CoverCell& c : s->cover) ASSERT_LE(c.layer, 1);
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Dump : public LayerOps {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("vorlen_dump_" + std::string(info->name()) + "_" + std::to_string(ProcessId()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    LayerOps::TearDown();
  }
  std::filesystem::path folder_;
};

TEST_F(Dump, TwoByTwoGridWithOneLayer) {
  auto s = TinyStack(2, 2, 1.0f);
  Layer& l = Append(*s);
  for (int i = 0; i < 4; ++i) {
    l.bottom.Mutable()[i] = 0.25f * i;
    l.top.Mutable()[i] = 0.1f + 0.5f * i;
  }
  RecomputeCover(*s);
  std::string reason;
  ASSERT_TRUE(DumpStep(*s, folder_ / "VertexData.txt", &reason)) << reason;
  // N runs fastest, and two extra breaks close each row of M. Heights are floats printed with 10
  // digits in the cover line and 12 in the layer lines, hence 0.1000000015 for 0.1. At N 1 the
  // thickness is 0.600000023842 - 0.25 = 0.350000023842.
  const std::string expected =
      "\nCOVER LAYER ID: 0\tHEIGHT: 0.1000000015\n"
      "M: 0\tN: 0\tL: 0\tBOT: 0.000000000000\tTOP: 0.100000001490\tTHI: 0.100000001490\n"
      "\n"
      "\nCOVER LAYER ID: 0\tHEIGHT: 0.6000000238\n"
      "M: 0\tN: 1\tL: 0\tBOT: 0.250000000000\tTOP: 0.600000023842\tTHI: 0.350000023842\n"
      "\n"
      "\n\n"
      "\nCOVER LAYER ID: 0\tHEIGHT: 1.1000000238\n"
      "M: 1\tN: 0\tL: 0\tBOT: 0.500000000000\tTOP: 1.100000023842\tTHI: 0.600000023842\n"
      "\n"
      "\nCOVER LAYER ID: 0\tHEIGHT: 1.6000000238\n"
      "M: 1\tN: 1\tL: 0\tBOT: 0.750000000000\tTOP: 1.600000023842\tTHI: 0.850000023842\n"
      "\n"
      "\n\n";
  EXPECT_EQ(ReadAll(folder_ / "VertexData.txt"), expected);
}

// The dump's numbers are the bytes glibc's printf("%.12f") gives, on every system (MinGW's
// printf would write "nan" for a negative NaN), also where rounding, signs, magnitudes or
// non-numbers are hard.
TEST_F(Dump, NumbersAreTheBytesOfGlibcsPrintf) {
  struct Case {
    float top;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, "0.000000000000"},
      {-0.0f, "-0.000000000000"},
      {1e-7f, "0.000000100000"},
      {-2.5e-13f, "-0.000000000000"},
      {0.5f, "0.500000000000"},
      {1234567.875f, "1234567.875000000000"},
      {-3.4e38f, "-339999995214436424907732413799364296704.000000000000"},
      {3.4e38f, "339999995214436424907732413799364296704.000000000000"},
      {1.17549435e-38f, "0.000000000000"},
      {1.4e-45f, "0.000000000000"},
      {0.1f, "0.100000001490"},
      {2.0f / 3.0f, "0.666666686535"},
      {5e-13f, "0.000000000000"},
      {1.5e-12f, "0.000000000001"},
      {inf, "inf"},
      {-inf, "-inf"},
      {nan, "nan"},
      {-nan, "-nan"},
  };
  const int count = static_cast<int>(std::size(cases));
  auto s = TinyStack(count, 1, 1.0f);
  Layer& l = Append(*s);
  for (int i = 0; i < count; ++i) {
    l.bottom.Mutable()[i] = 0.0f;
    l.top.Mutable()[i] = cases[i].top;
  }
  std::string reason;
  ASSERT_TRUE(DumpStep(*s, folder_ / "VertexData.txt", &reason)) << reason;
  const std::string text = ReadAll(folder_ / "VertexData.txt");
  for (int i = 0; i < count; ++i) {
    const std::string line = "M: 0\tN: " + std::to_string(i) +
                             "\tL: 0\tBOT: 0.000000000000\tTOP: " + cases[i].text +
                             "\tTHI: " + cases[i].text + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(Dump, EmptiedSlotsHaveNoLinesAndTheOthersKeepTheirNumbers) {
  auto s = TinyStack(2, 1, 1.0f);
  for (int l = 0; l < 3; ++l) {
    Layer& layer = Append(*s);
    for (int i = 0; i < 2; ++i) {
      layer.bottom.Mutable()[i] = static_cast<float>(l);
      layer.top.Mutable()[i] = static_cast<float>(l + 1);
    }
  }
  s->layers[1]->is_resist = true;
  StripStep(*s, ProcessStep{});
  std::string reason;
  ASSERT_TRUE(DumpStep(*s, folder_ / "VertexData.txt", &reason)) << reason;
  const std::string text = ReadAll(folder_ / "VertexData.txt");
  // The tab ends the number, so the search matches slot 1 alone and not one that merely begins
  // with 1.
  EXPECT_EQ(text.find("L: 1\t"), std::string::npos);
  EXPECT_NE(
      text.find(
          "M: 0\tN: 1\tL: 2\tBOT: 2.000000000000\tTOP: 3.000000000000\tTHI: 1.000000000000\n"),
      std::string::npos);
  // The top layer is still slot 2 after the strip, with its top at 3.
  EXPECT_NE(text.find("\nCOVER LAYER ID: 2\tHEIGHT: 3.0000000000\n"), std::string::npos);
}

TEST_F(Dump, ReplacesAnOlderFileAndSaysWhyItCannotWrite) {
  auto s = TinyStack(2, 1, 1.0f);
  Append(*s);
  {
    std::ofstream old(folder_ / "VertexData.txt");
    old << std::string(10000, 'x');
  }
  std::string reason;
  ASSERT_TRUE(DumpStep(*s, folder_ / "VertexData.txt", &reason));
  EXPECT_EQ(ReadAll(folder_ / "VertexData.txt").find('x'), std::string::npos);

  EXPECT_FALSE(DumpStep(*s, folder_ / "missing" / "VertexData.txt", &reason));
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
  // A folder of that name is left as it is.
  std::filesystem::create_directory(folder_ / "folder");
  std::filesystem::create_directory(folder_ / "folder" / "VertexData.txt");
  reason.clear();
  EXPECT_FALSE(DumpStep(*s, folder_ / "folder" / "VertexData.txt", &reason));
  EXPECT_EQ(reason, std::strerror(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "folder" / "VertexData.txt"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

// A full disk (a file size limit here) once left a cut VertexData.txt in place of the
// older one; now the older one stays and no temporary file is left.
TEST_F(Dump, AFullDiskKeepsTheOlderFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the file size limit (RLIMIT_FSIZE) is POSIX's";
#else
  const std::filesystem::path file = folder_ / "VertexData.txt";
  {
    std::ofstream old(file);
    old << "older dump\n";
  }
  // A forked child (the folder is this test's); the pool's workers are not in it.
  const auto dump_under_limit = [&] {
    SetThreadCount(1);
    auto s = TinyStack(64, 64, 0.1f);  // a dump of about 350 KB
    Append(*s);
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
    const rlimit limit{32768, 32768};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    std::string reason;
    const bool written = DumpStep(*s, file, &reason);
    std::_Exit(!written && reason == std::strerror(EFBIG) ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(dump_under_limit(), ::testing::ExitedWithCode(0), "");
  const std::string kept = ReadAll(file);
  EXPECT_TRUE(kept == "older dump\n") << kept.size() << " bytes: " << kept.substr(0, 60);
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename(), "VertexData.txt");
  }
#endif
}

}  // namespace
}  // namespace vorlen
