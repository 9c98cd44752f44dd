#include "engine/layer_stack.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "base/errors.h"
#include "base/large_blocks.h"
#include "base/message_log.h"
#include "base/parallel.h"
#include "engine/nearest_node.h"
#include "gds/gds_database.h"

namespace vorlen {

namespace {

// The offset table sorted by distance, stably in generation order (dm outer, dn inner,
// both ascending). The distance depends only on d2 = dn^2 + dm^2 and never decreases
// with it. A coarse pass scatters the generated entries straight into the table by a
// bucket that is a monotone function of the distance (one histogram per block of rows
// keeps it stable in parallel); every bucket then covers a contiguous range of d2 and is
// counting-sorted by d2 through a small buffer. Distinct d2 can round to one distance
// (beyond d2 of about 4.2 million); such runs are put back into generation order last.
// No large allocation besides the table itself.
// The radius index (see OffsetTables) is taken while each bucket is still in the cache, so
// the table is not read once more: an entry whose whole number of spacings differs from
// its successor's is the last of its number.
void BuildSortedOffsets(std::int32_t grid_n, std::int32_t grid_m, float spacing,
                        GridArray<GridOffset>& offsets, std::vector<std::int32_t>& radius_index) {
  const std::int64_t half_n = grid_n - 1;
  const std::int64_t half_m = grid_m - 1;
  const std::int64_t width = 2 * half_n + 1;
  const std::int64_t rows = 2 * half_m + 1;
  const std::int64_t count = width * rows;
  ResizeLarge(offsets, static_cast<std::size_t>(count));
  if (count < 3) {  // a single entry: nothing to sort
    if (count == 1) offsets[0] = GridOffset{0, 0, 0.0f};
    return;
  }

  // A few blocks of rows and runs of buckets per thread, taken by whichever thread is free;
  // the table does not depend on how many there are.
  const std::int64_t parts = 4 * std::int64_t{std::max(1, ThreadCount())};
  const std::int64_t max_d2 = half_n * half_n + half_m * half_m;

  // At most 2048 buckets, so that the scatter writes to few enough places at once to stay
  // in the caches and the TLB. Equal distances always share a bucket.
  constexpr std::int64_t kBuckets = 2048;
  const float scale = static_cast<float>(kBuckets) / OffsetTableDistance(max_d2, spacing);
  auto bucket_of = [scale, spacing](std::int64_t d2) {
    const float x = OffsetTableDistance(d2, spacing) * scale;
    return x >= static_cast<float>(kBuckets - 1) ? kBuckets - 1 : static_cast<std::int64_t>(x);
  };
  // First d2 of every bucket (the bucket never decreases with d2).
  std::vector<std::int64_t> first_d2(kBuckets + 1, max_d2 + 1);
  ParallelFor(0, kBuckets, [&](std::int64_t b) {
    std::int64_t lo = 0, hi = max_d2 + 1;  // first d2 with bucket >= b lies in [lo, hi]
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (bucket_of(mid) >= b) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    first_d2[static_cast<std::size_t>(b)] = lo;
  });

  // Coarse pass: per block of rows, count entries per bucket.
  const std::int64_t row_blocks = std::min<std::int64_t>(parts, rows);
  std::vector<std::vector<std::uint32_t>> positions(static_cast<std::size_t>(row_blocks));
  // Visits the entries of a block of rows in generation order with their bucket; a row
  // is symmetric in dn, so each bucket is computed once for dn and -dn.
  auto for_each_entry = [&](std::int64_t block, auto&& visit) {
    std::vector<std::uint32_t> row_bucket(static_cast<std::size_t>(half_n) + 1);
    const std::int64_t r0 = BlockStart(rows, row_blocks, block);
    const std::int64_t r1 = BlockStart(rows, row_blocks, block + 1);
    for (std::int64_t r = r0; r < r1; ++r) {
      const std::int64_t dm = r - half_m;
      for (std::int64_t dn = 0; dn <= half_n; ++dn) {
        row_bucket[static_cast<std::size_t>(dn)] =
            static_cast<std::uint32_t>(bucket_of(dn * dn + dm * dm));
      }
      for (std::int64_t dn = -half_n; dn <= half_n; ++dn) {
        visit(dn, dm, row_bucket[static_cast<std::size_t>(dn < 0 ? -dn : dn)]);
      }
    }
  };
  ParallelFor(0, row_blocks, [&](std::int64_t block) {
    auto& histogram = positions[static_cast<std::size_t>(block)];
    histogram.assign(kBuckets, 0);
    for_each_entry(block,
                   [&](std::int64_t, std::int64_t, std::uint32_t bucket) { ++histogram[bucket]; });
  });
  // Start of every bucket, and of every block's share inside it.
  std::vector<std::uint32_t> bucket_start(kBuckets + 1, 0);
  {
    std::uint32_t running = 0;
    for (std::int64_t b = 0; b < kBuckets; ++b) {
      bucket_start[static_cast<std::size_t>(b)] = running;
      for (auto& histogram : positions) {
        const std::uint32_t n = histogram[static_cast<std::size_t>(b)];
        histogram[static_cast<std::size_t>(b)] = running;
        running += n;
      }
    }
    bucket_start[kBuckets] = running;
  }
  ParallelFor(0, row_blocks, [&](std::int64_t block) {
    auto& next = positions[static_cast<std::size_t>(block)];
    for_each_entry(block, [&](std::int64_t dn, std::int64_t dm, std::uint32_t bucket) {
      GridOffset& e = offsets[next[bucket]++];
      e.dn = static_cast<std::int32_t>(dn);
      e.dm = static_cast<std::int32_t>(dm);
    });
  });
  positions.clear();
  positions.shrink_to_fit();

  // Fine pass: buckets are split into contiguous runs of about equal entry counts.
  const std::int64_t runs = parts;
  std::vector<std::int64_t> run_first(static_cast<std::size_t>(runs) + 1, kBuckets);
  {
    std::int64_t b = 0;
    for (std::int64_t t = 0; t < runs; ++t) {
      const auto target = static_cast<std::uint32_t>(BlockStart(count, runs, t));
      while (b < kBuckets && bucket_start[static_cast<std::size_t>(b)] < target) ++b;
      run_first[static_cast<std::size_t>(t)] = b;
    }
    run_first[static_cast<std::size_t>(runs)] = kBuckets;
  }
  const auto index_buckets = static_cast<std::int64_t>(radius_index.size());
  auto spacings_of = [&](std::uint32_t i) {
    return static_cast<std::int64_t>(offsets[i].distance / spacing);
  };
  // Marks entry i when it ends its run of whole spacings; i + 1 must be sorted already.
  auto index_entry = [&](std::uint32_t i) {
    const std::int64_t k = spacings_of(i);
    if (k < 0 || k >= index_buckets) return;
    if (i + 1 == count || spacings_of(i + 1) != k)
      radius_index[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(i);
  };
  ParallelFor(0, runs, [&](std::int64_t t) {
    std::vector<GridOffset> buffer;
    std::vector<std::uint32_t> d2_count;
    auto d2_of = [](const GridOffset& e) {
      return std::int64_t{e.dn} * e.dn + std::int64_t{e.dm} * e.dm;
    };
    for (std::int64_t b = run_first[static_cast<std::size_t>(t)];
         b < run_first[static_cast<std::size_t>(t) + 1]; ++b) {
      const std::uint32_t lo = bucket_start[static_cast<std::size_t>(b)];
      const std::uint32_t hi = bucket_start[static_cast<std::size_t>(b) + 1];
      if (lo == hi) continue;
      const std::int64_t d2_lo = first_d2[static_cast<std::size_t>(b)];
      const std::int64_t d2_range = first_d2[static_cast<std::size_t>(b) + 1] - d2_lo;
      d2_count.assign(static_cast<std::size_t>(d2_range), 0);
      for (std::uint32_t i = lo; i < hi; ++i)
        ++d2_count[static_cast<std::size_t>(d2_of(offsets[i]) - d2_lo)];
      std::uint32_t running = lo;
      for (auto& c : d2_count) {
        const std::uint32_t n = c;
        c = running;
        running += n;
      }
      buffer.assign(offsets.begin() + lo, offsets.begin() + hi);
      for (const GridOffset& e : buffer) {
        const std::int64_t d2 = d2_of(e);
        GridOffset& out = offsets[d2_count[static_cast<std::size_t>(d2 - d2_lo)]++];
        out.dn = e.dn;
        out.dm = e.dm;
        out.distance = OffsetTableDistance(d2, spacing);
      }
      // Runs of one distance over several d2 go back into generation order.
      for (std::uint32_t i = lo; i < hi;) {
        std::uint32_t j = i + 1;
        bool mixed = false;
        while (j < hi && offsets[j].distance == offsets[i].distance) {
          mixed |= d2_of(offsets[j]) != d2_of(offsets[i]);
          ++j;
        }
        if (mixed) {
          std::sort(offsets.begin() + i, offsets.begin() + j,
                    [](const GridOffset& a, const GridOffset& c) {
                      return a.dm != c.dm ? a.dm < c.dm : a.dn < c.dn;
                    });
        }
        i = j;
      }
      // The bucket's last entry is compared with the next bucket's first below, once that
      // one is sorted.
      for (std::uint32_t i = lo; i + 1 < hi; ++i) index_entry(i);
    }
  });
  for (std::int64_t b = 0; b < kBuckets; ++b) {
    const std::uint32_t lo = bucket_start[static_cast<std::size_t>(b)];
    const std::uint32_t hi = bucket_start[static_cast<std::size_t>(b) + 1];
    if (lo != hi) index_entry(hi - 1);
  }
}

}  // namespace

Grid LayGrid(const ProcessFile& process) {
  Grid grid;
  grid.grid_n = process.grid_n;
  grid.grid_x0 = process.window_x - 0.1f * process.window_dx;
  grid.grid_y0 = process.window_y - 0.1f * process.window_dy;
  grid.grid_width = 1.2f * process.window_dx;
  grid.spacing = grid.grid_width / static_cast<float>(grid.grid_n - 1);
  grid.grid_m = static_cast<std::int32_t>(std::round(1.2f * process.window_dy / grid.spacing)) + 1;
  grid.grid_length = static_cast<float>(grid.grid_m - 1) * grid.spacing;
  grid.margin_x = process.window_x - grid.grid_x0;
  grid.margin_y = process.window_y - grid.grid_y0;
  return grid;
}

std::optional<std::string> EmptyMaskWarning(const std::vector<MaskPolygon>& polygons,
                                            const ProcessStep& step, std::size_t index) {
  if (step.kind != StepType::Photo) return std::nullopt;
  const bool used = std::any_of(polygons.begin(), polygons.end(), [&](const MaskPolygon& p) {
    return !p.points.empty() && OnMask(p, step.mask_id, step.mask_datatype);
  });
  if (used) return std::nullopt;
  const std::string mask = step.mask_datatype < 0
                               ? std::to_string(step.mask_id)
                               : fmt::format("{}/{}", step.mask_id, step.mask_datatype);
  return fmt::format("WARNING: step {} {}: the window holds no polygon of mask {}", index + 1,
                     step.title, mask);
}

void LogEmptyMaskWarnings(const LayerStack& stack, MessageLog& log) {
  for (std::size_t i = 0; i < stack.process.steps.size(); ++i) {
    if (const auto warning = EmptyMaskWarning(stack.mask_polygons, stack.process.steps[i], i)) {
      log.AddLine(*warning);
    }
  }
}

LayerStack::LayerStack(ProcessFile process_values, const GdsDatabase& database, MessageLog& log)
    : process(std::move(process_values)) {
  SetUp(database, log);
}

void LayerStack::SetUp(const GdsDatabase& database, MessageLog& log) {
  grid = LayGrid(process);

  ExtractionRequest request;
  request.cell_name = process.cell_name;
  request.grid_x0 = grid.grid_x0;
  request.grid_y0 = grid.grid_y0;
  request.grid_width = grid.grid_width;
  request.grid_length = grid.grid_length;
  request.spacing = grid.spacing;
  mask_polygons = ExtractMaskPolygons(request, log, database).mask_polygons;

  log.AddLine("");
  log.AddLine(fmt::format("GDS cell {} at ({:.3f} um, {:.3f} um)", process.cell_name,
                          process.window_x, process.window_y));
  log.AddLine(fmt::format("Grid size: {} x {}", grid.grid_n, grid.grid_m));
  log.AddLine(fmt::format("Grid spacing: {:.3f} um", grid.spacing));
  log.AddLine(fmt::format("GDS cell: {}", process.cell_name));
  BuildTables();
}

LayerStack::LayerStack(ProcessFile process_values)
    : process(std::move(process_values)), grid(LayGrid(process)) {
  BuildTables();
}

LayerStack::LayerStack(ProcessFile process_values, const Grid& grid_values)
    : process(std::move(process_values)), grid(grid_values) {
  BuildTables();
}

std::int32_t LayerStack::LiveLayerCount() const {
  return static_cast<std::int32_t>(std::count_if(
      layers.begin(), layers.end(), [](const auto& layer) { return layer != nullptr; }));
}

void LayerStack::BuildTables() {
  const std::int32_t grid_n = grid.grid_n;
  const std::int32_t grid_m = grid.grid_m;
  const float spacing = grid.spacing;
  const std::int64_t count = (2 * std::int64_t{grid_m} - 1) * (2 * std::int64_t{grid_n} - 1);
  if (grid_n < 2 || grid_m < 1 || grid_m > grid_n ||
      count > std::numeric_limits<std::int32_t>::max()) {
    throw SetupError(fmt::format("grid of {} x {} nodes is out of range", grid_n, grid_m));
  }
  // Each bucket of the radius index keeps the last index of its run; the distances are
  // sorted, so the bucket numbers never decrease and every bucket is written by exactly
  // one index (the single entry of a 1 x 1 table is index 0, as assigned).
  tables.radius_index.assign(2 * static_cast<std::size_t>(grid_n), 0);
  BuildSortedOffsets(grid_n, grid_m, spacing, tables.offsets, tables.radius_index);

  ResizeLarge(cover.Mutable(), static_cast<std::size_t>(NodeCount()));

  height_markers = MarkerLattice(grid);
}

HeightMarkers MarkerLattice(const Grid& grid) {
  HeightMarkers markers;
  const float ratio = static_cast<float>(grid.grid_m - 1) / static_cast<float>(grid.grid_n - 1);
  markers.rows = static_cast<std::int32_t>(ratio * 10.0f);
  markers.step =
      (static_cast<float>(grid.grid_n) - 2.0f * grid.margin_x / grid.spacing) / 9.0f;
  markers.count = markers.rows * 10;
  return markers;
}

void LayerStack::RemoveLayer(std::size_t slot) {
  if (slot < layers.size()) layers[slot].reset();
}

namespace {

// Present at some node of the drawn window (a NaN difference counts as present, as in
// the meshes, which have no triangle exactly where no node of the window holds material).
bool PresentInWindow(const Layer& layer, const Grid& grid) {
  const std::int32_t mx = grid.MarginNodesX(), my = grid.MarginNodesY();
  const float* top = layer.top.data();
  const float* bottom = layer.bottom.data();
  // A layer left at a few spots is scanned almost whole, so the rows are shared out.
  std::atomic<bool> present{false};
  ParallelFor(my, grid.grid_m - my, [&](std::int64_t m) {
    if (present.load(std::memory_order_relaxed)) return;
    const std::size_t row = grid.Index(0, static_cast<std::int32_t>(m));
    for (std::int32_t n = mx; n < grid.grid_n - mx; ++n) {
      if (!(top[row + n] - bottom[row + n] == 0.0f)) {
        present.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return present.load();
}

}  // namespace

void LayerStack::FinishStep() {
  cover.Reshare();
  for (std::size_t slot = 0; slot < layers.size(); ++slot) {
    Layer* layer = layers[slot].get();
    if (layer == nullptr) continue;
    // A layer whose heights no step has touched since the last look is still present.
    const bool top_touched = layer->top.TakeTouched();
    const bool bottom_touched = layer->bottom.TakeTouched();
    layer->top.Reshare();
    layer->bottom.Reshare();
    if ((top_touched || bottom_touched) && !PresentInWindow(*layer, grid)) RemoveLayer(slot);
  }
}

}  // namespace vorlen
