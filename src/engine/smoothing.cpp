// Smoothing of a layer's top by the disc average, and the disc and edge offsets that the
// smoothing and the photo step's majority filter take from the offset table.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/large_blocks.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"
#include "engine/smooth_kernel.h"

namespace vorlen {

using smooth::kMaxLanes;
using smooth::SlideInput;

std::vector<smooth::RowGroup> smooth::PlanRowGroups(std::int64_t rows, std::int64_t vector_rows,
                                                    std::int64_t threads) {
  std::vector<RowGroup> groups;
  if (rows <= 0 || vector_rows <= 0) return groups;
  threads = std::max<std::int64_t>(threads, 1);
  const std::int64_t vectors = (rows + vector_rows - 1) / vector_rows;
  // Whole rounds of wide groups, one per thread a round (all of them on one thread).
  const std::int64_t wide =
      threads == 1 ? vectors / kMaxGroupVectors
                   : vectors / (kMaxGroupVectors * threads) * threads;
  std::int64_t v = 0;
  for (std::int64_t g = 0; g < wide; ++g, v += kMaxGroupVectors) {
    groups.push_back({v * vector_rows, kMaxGroupVectors});
  }
  // The rest in groups of the width that gives every thread one at most.
  const std::int64_t rest = vectors - v;
  const std::int64_t width =
      std::clamp<std::int64_t>((rest + threads - 1) / threads, 1, kMaxGroupVectors);
  for (; v < vectors; v += width) {
    groups.push_back({v * vector_rows, std::min(width, vectors - v)});
  }
  return groups;
}

std::vector<NodeOffset> DiscOffsets(const LayerStack& stack, float radius) {
  const auto first = stack.tables.offsets.begin();
  const auto last =
      std::partition_point(first, stack.tables.offsets.end(),
                           [radius](const GridOffset& e) { return radius >= e.distance; });
  std::vector<NodeOffset> result;
  result.reserve(static_cast<std::size_t>(last - first));
  for (auto it = first; it != last; ++it) result.push_back(NodeOffset{it->dn, it->dm});
  return result;
}

std::vector<NodeOffset> EdgeOffsets(const LayerStack& stack, float radius) {
  std::vector<NodeOffset> result;
  if (!(radius >= 0.0f)) return result;  // no node lies within a negative radius
  const double r = radius;
  const double spacing = stack.grid.spacing;
  // An edge entry lies at most one spacing (plus float rounding) beyond the radius, so the
  // scan ends well before the table does.
  const double limit = r + 2.0 * spacing + 1e-6 * r;
  auto it = std::partition_point(stack.tables.offsets.begin(), stack.tables.offsets.end(),
                                 [radius](const GridOffset& e) { return radius >= e.distance; });
  for (; it != stack.tables.offsets.end() && static_cast<double>(it->distance) <= limit; ++it) {
    if (!(it->distance > radius)) continue;
    const double dn1 = static_cast<double>(it->dn) + 1.0;
    const double dm = it->dm;
    if (std::sqrt(dn1 * dn1 + dm * dm) * spacing <= r) result.push_back(NodeOffset{it->dn, it->dm});
  }
  return result;
}

void SmoothTop(const LayerStack& stack, Layer& layer, float radius) {
  // The disc is the table's head up to the radius; only its part with 0 <= dn < grid_n is
  // read (by the full-disc sum at n = 0), so the whole disc is never copied.
  const auto table_begin = stack.tables.offsets.begin();
  const auto disc_end =
      std::partition_point(table_begin, stack.tables.offsets.end(),
                           [radius](const GridOffset& e) { return radius >= e.distance; });
  if (disc_end == table_begin) return;  // a negative or NaN radius averages nothing
  const std::vector<NodeOffset> edge = EdgeOffsets(stack, radius);
  const std::int64_t gn = stack.grid.grid_n;
  const std::int64_t gm = stack.grid.grid_m;
  if (gn <= 0 || gm <= 0) return;

  SlideInput in;
  in.gn = gn;
  in.gm = gm;
  // Between these columns every leaving node n + a and entering node n - a - 1 lies
  // inside the row, so the sliding sum needs no column test there.
  in.inner_lo = 1;
  in.inner_hi = gn;  // exclusive
  for (const NodeOffset& e : edge) {
    const std::int64_t a = e.dn;
    in.inner_lo = std::max({in.inner_lo, -a, a + 1});
    in.inner_hi = std::min({in.inner_hi, gn - a, gn + a + 1});
  }

  // The full-disc sum of row m at n = 0 reads only offsets with 0 <= dn < grid_n, in the
  // table's order. A large disc holds some million offsets, so the blocks of the table
  // are sifted in parallel: first counted, then copied to their places.
  const std::int64_t disc_size = disc_end - table_begin;
  const std::int64_t disc_blocks =
      std::clamp<std::int64_t>(disc_size / 16384, 1, 4 * std::max(1, ThreadCount()));
  auto in_first = [gn](const GridOffset& e) { return e.dn >= 0 && e.dn < gn; };
  std::vector<std::int64_t> block_start(static_cast<std::size_t>(disc_blocks) + 1, 0);
  std::vector<std::int64_t> block_min(static_cast<std::size_t>(disc_blocks), 0);
  std::vector<std::int64_t> block_max(static_cast<std::size_t>(disc_blocks), 0);
  ParallelFor(0, disc_blocks, [&](std::int64_t b) {
    const auto from = table_begin + BlockStart(disc_size, disc_blocks, b);
    const auto to = table_begin + BlockStart(disc_size, disc_blocks, b + 1);
    std::int64_t count = 0, lo = 0, hi = 0;
    for (auto it = from; it != to; ++it) {
      if (!in_first(*it)) continue;
      ++count;
      lo = std::min<std::int64_t>(lo, it->dm);
      hi = std::max<std::int64_t>(hi, it->dm);
    }
    block_start[static_cast<std::size_t>(b) + 1] = count;
    block_min[static_cast<std::size_t>(b)] = lo;
    block_max[static_cast<std::size_t>(b)] = hi;
  });
  std::int64_t min_b = 0, max_b = 0;
  for (std::int64_t b = 0; b < disc_blocks; ++b) {
    block_start[static_cast<std::size_t>(b) + 1] += block_start[static_cast<std::size_t>(b)];
    min_b = std::min(min_b, block_min[static_cast<std::size_t>(b)]);
    max_b = std::max(max_b, block_max[static_cast<std::size_t>(b)]);
  }
  std::vector<NodeOffset> first_disc(static_cast<std::size_t>(block_start.back()));
  ParallelFor(0, disc_blocks, [&](std::int64_t b) {
    const auto from = table_begin + BlockStart(disc_size, disc_blocks, b);
    const auto to = table_begin + BlockStart(disc_size, disc_blocks, b + 1);
    NodeOffset* out = first_disc.data() + block_start[static_cast<std::size_t>(b)];
    for (auto it = from; it != to; ++it) {
      if (in_first(*it)) *out++ = NodeOffset{it->dn, it->dm};
    }
  });
  for (const NodeOffset& e : edge) {
    min_b = std::min<std::int64_t>(min_b, e.dm);
    max_b = std::max<std::int64_t>(max_b, e.dm);
  }
  const std::int64_t b_count = max_b - min_b + 1;

  // The count of a node is a sum over the disc's row offsets b whose row m + b lies in
  // the grid, of the number of in-row nodes that row offset has put in the window by
  // column n. Per column, prefix sums over b give it for any row in two look-ups.
  // Column n's per-b counts are those of column 0 changed at every column up to n by the
  // edge: an edge entry (a, b) takes one node away where n + a lies in the row and adds
  // one where n - a - 1 does. Counting those columns directly lets blocks of columns start
  // anywhere, so the table is built in parallel and its pages are first touched there.
  const std::size_t prefix_size = static_cast<std::size_t>(gn * (b_count + 1));
  const KeptArray<std::int32_t> prefix = MakeKeptArray<std::int32_t>(prefix_size);
  std::vector<std::int32_t> first_per_b(static_cast<std::size_t>(b_count), 0);
  for (const NodeOffset& d : first_disc) ++first_per_b[static_cast<std::size_t>(d.dm - min_b)];
  // Columns n' in [1, n] with lo <= n' <= hi.
  auto columns_in = [](std::int64_t n, std::int64_t lo, std::int64_t hi) {
    return std::max<std::int64_t>(0, std::min(n, hi) - std::max<std::int64_t>(1, lo) + 1);
  };
  const std::int64_t column_blocks = std::min<std::int64_t>(gn, 4 * std::max(1, ThreadCount()));
  ParallelForBlocks(gn, column_blocks, [&](std::int64_t n_begin, std::int64_t n_end) {
    std::vector<std::int32_t> per_b = first_per_b;
    for (const NodeOffset& e : edge) {
      const std::int64_t a = e.dn;
      const std::int64_t change = columns_in(n_begin, a + 1, gn + a) - columns_in(n_begin, -a, gn - 1 - a);
      per_b[static_cast<std::size_t>(e.dm - min_b)] += static_cast<std::int32_t>(change);
    }
    for (std::int64_t n = n_begin; n < n_end; ++n) {
      if (n > n_begin) {
        for (const NodeOffset& e : edge) {
          std::int32_t& k = per_b[static_cast<std::size_t>(e.dm - min_b)];
          if (n + e.dn >= 0 && n + e.dn < gn) --k;
          if (n - e.dn - 1 >= 0 && n - e.dn - 1 < gn) ++k;
        }
      }
      std::int32_t* p = prefix.get() + n * (b_count + 1);
      p[0] = 0;
      for (std::int64_t j = 0; j < b_count; ++j)
        p[j + 1] = p[j] + per_b[static_cast<std::size_t>(j)];
    }
  });

  // The transposed tops (see SlideInput), filled in parallel by blocks of columns.
  in.stride = gm + 2 * kMaxLanes;
  const std::int64_t columns = gn + 2;
  // On large pages: the sliding sums read some two hundred columns far apart at every
  // step, which on small pages would miss the address translation cache at almost every
  // load.
  ScratchArray<double> transposed(static_cast<std::size_t>(columns * in.stride));
  const float* top = layer.top.data();
  constexpr std::int64_t kBlock = 16;
  ParallelFor(0, (columns + kBlock - 1) / kBlock, [&](std::int64_t block) {
    const std::int64_t c_end = std::min(columns, (block + 1) * kBlock);
    for (std::int64_t c = block * kBlock; c < c_end; ++c) {
      double* col = transposed.data() + c * in.stride;
      std::fill(col, col + kMaxLanes, 0.0);
      std::fill(col + kMaxLanes + gm, col + in.stride, 0.0);
      if (c == 0 || c == gn + 1) std::fill(col + kMaxLanes, col + kMaxLanes + gm, 0.0);
    }
    const std::int64_t n_begin = std::max<std::int64_t>(block * kBlock, 1) - 1;
    const std::int64_t n_end = std::min(c_end, gn + 1) - 1;
    for (std::int64_t m = 0; m < gm; ++m) {
      const float* row = top + m * gn;
      for (std::int64_t n = n_begin; n < n_end; ++n)
        transposed[static_cast<std::size_t>((n + 1) * in.stride + kMaxLanes + m)] = row[n];
    }
  });
  in.columns = transposed.data() + kMaxLanes;
  in.first_disc = first_disc.data();
  in.first_disc_size = static_cast<std::int64_t>(first_disc.size());
  in.edge = edge.data();
  in.edge_size = static_cast<std::int64_t>(edge.size());
  in.min_b = min_b;
  in.b_count = b_count;
  in.prefix = prefix.get();
  in.bottom = layer.bottom.data();
  in.top = layer.top.Mutable().data();  // the sums read the copy: the tops are overwritten in place

  // A group's cost follows its width, so the plan shares the rows out evenly.
  const std::vector<smooth::RowGroup> groups =
      smooth::PlanRowGroups(gm, VORLEN_ISA_CALL(SlideVectorRows, ()), ThreadCount());
  ParallelFor(0, static_cast<std::int64_t>(groups.size()), [&](std::int64_t g) {
    const smooth::RowGroup& group = groups[static_cast<std::size_t>(g)];
    VORLEN_ISA_CALL(SlideRows, (in, group.first, group.vectors));
  });
}

}  // namespace vorlen
