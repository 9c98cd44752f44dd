#include "engine/layer_stack.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/message_log.h"
#include "base/parallel.h"
#include "gds/gds_database.h"
#include "process/process_reader.h"

namespace vorlen {

namespace {

// Distance of an offset with dn * dn + dm * dm == d2, exactly as the table defines it.
inline float OffsetDistance(std::int64_t d2, float spacing) {
  return std::sqrt(static_cast<float>(d2)) * spacing;
}

// Splits [0, total) into `parts` contiguous blocks of nearly equal size.
inline std::int64_t BlockStart(std::int64_t total, std::int64_t parts, std::int64_t index) {
  return total * index / parts;
}

// The offset table sorted by distance, stably in generation order (dm outer, dn inner,
// both ascending). Distances depend only on d2 = dn^2 + dm^2 and never decrease with it,
// so equal distances form contiguous runs of d2 ("groups"). Sorting by group number with
// a stable counting sort gives exactly the stable order of a merge sort on the distance:
// a coarse pass by the group's high bits scatters the generated entries straight into
// the table (one histogram per block of rows keeps it stable in parallel), and a fine
// pass sorts every coarse bucket in place through a small buffer. The only large
// allocation besides the table is the group number per d2, a sixth of the table.
void BuildSortedOffsets(std::int32_t grid_n, std::int32_t grid_m, float spacing,
                        std::vector<GridOffset>& offsets) {
  const std::int64_t half_n = grid_n - 1;
  const std::int64_t half_m = grid_m - 1;
  const std::int64_t width = 2 * half_n + 1;
  const std::int64_t rows = 2 * half_m + 1;
  const std::int64_t count = width * rows;
  offsets.resize(static_cast<std::size_t>(count));
  if (count < 3) {  // a single entry: nothing to sort
    if (count == 1) offsets[0] = GridOffset{0, 0, 0.0f};
    return;
  }

  const int threads = std::max(1, ThreadCount());

  // Group number of every d2 in [0, max_d2].
  const std::int64_t max_d2 = half_n * half_n + half_m * half_m;
  const std::int64_t d2_count = max_d2 + 1;
  std::vector<std::int32_t> group_of(static_cast<std::size_t>(d2_count));
  {
    const std::int64_t blocks = std::min<std::int64_t>(threads, d2_count);
    std::vector<std::int64_t> block_steps(static_cast<std::size_t>(blocks) + 1, 0);
    // A new group starts at every d2 whose distance differs from the one before.
    ParallelFor(0, blocks, [&](std::int64_t b) {
      std::int64_t steps = 0;
      const std::int64_t lo = std::max<std::int64_t>(1, BlockStart(d2_count, blocks, b));
      const std::int64_t hi = BlockStart(d2_count, blocks, b + 1);
      float previous = OffsetDistance(lo - 1, spacing);
      for (std::int64_t d2 = lo; d2 < hi; ++d2) {
        const float current = OffsetDistance(d2, spacing);
        steps += current != previous;
        previous = current;
      }
      block_steps[static_cast<std::size_t>(b) + 1] = steps;
    });
    for (std::int64_t b = 0; b < blocks; ++b) block_steps[b + 1] += block_steps[b];
    ParallelFor(0, blocks, [&](std::int64_t b) {
      std::int64_t group = block_steps[static_cast<std::size_t>(b)];
      const std::int64_t lo = BlockStart(d2_count, blocks, b);
      const std::int64_t hi = BlockStart(d2_count, blocks, b + 1);
      float previous = lo == 0 ? 0.0f : OffsetDistance(lo - 1, spacing);
      for (std::int64_t d2 = lo; d2 < hi; ++d2) {
        const float current = OffsetDistance(d2, spacing);
        if (d2 > 0) group += current != previous;
        previous = current;
        group_of[static_cast<std::size_t>(d2)] = static_cast<std::int32_t>(group);
      }
    });
  }
  const std::int64_t group_count = static_cast<std::int64_t>(group_of.back()) + 1;

  constexpr int kFineBits = 8;
  constexpr std::int64_t kFineSize = std::int64_t{1} << kFineBits;
  const std::int64_t bucket_count = (group_count + kFineSize - 1) >> kFineBits;

  // Coarse pass: per block of rows, count entries per bucket.
  const std::int64_t row_blocks = std::min<std::int64_t>(threads, rows);
  std::vector<std::vector<std::uint32_t>> positions(static_cast<std::size_t>(row_blocks));
  auto for_each_entry = [&](std::int64_t block, auto&& visit) {
    const std::int64_t r0 = BlockStart(rows, row_blocks, block);
    const std::int64_t r1 = BlockStart(rows, row_blocks, block + 1);
    for (std::int64_t r = r0; r < r1; ++r) {
      const std::int64_t dm = r - half_m;
      for (std::int64_t dn = -half_n; dn <= half_n; ++dn) visit(dn, dm, dn * dn + dm * dm);
    }
  };
  ParallelFor(0, row_blocks, [&](std::int64_t block) {
    auto& histogram = positions[static_cast<std::size_t>(block)];
    histogram.assign(static_cast<std::size_t>(bucket_count), 0);
    for_each_entry(block, [&](std::int64_t, std::int64_t, std::int64_t d2) {
      ++histogram[static_cast<std::size_t>(group_of[static_cast<std::size_t>(d2)] >> kFineBits)];
    });
  });
  // Start of every bucket, and of every block's share inside it.
  std::vector<std::uint32_t> bucket_start(static_cast<std::size_t>(bucket_count) + 1, 0);
  {
    std::uint32_t running = 0;
    for (std::int64_t b = 0; b < bucket_count; ++b) {
      bucket_start[static_cast<std::size_t>(b)] = running;
      for (auto& histogram : positions) {
        const std::uint32_t n = histogram[static_cast<std::size_t>(b)];
        histogram[static_cast<std::size_t>(b)] = running;
        running += n;
      }
    }
    bucket_start[static_cast<std::size_t>(bucket_count)] = running;
  }
  ParallelFor(0, row_blocks, [&](std::int64_t block) {
    auto& next = positions[static_cast<std::size_t>(block)];
    for_each_entry(block, [&](std::int64_t dn, std::int64_t dm, std::int64_t d2) {
      const auto bucket = static_cast<std::size_t>(group_of[static_cast<std::size_t>(d2)] >> kFineBits);
      offsets[next[bucket]++] = GridOffset{static_cast<std::int32_t>(dn), static_cast<std::int32_t>(dm),
                                           OffsetDistance(d2, spacing)};
    });
  });
  positions.clear();
  positions.shrink_to_fit();

  // Fine pass: buckets are split into contiguous runs of about equal entry counts.
  const std::int64_t runs = threads;
  std::vector<std::int64_t> run_first(static_cast<std::size_t>(runs) + 1, bucket_count);
  {
    std::int64_t b = 0;
    for (std::int64_t t = 0; t < runs; ++t) {
      const auto target = static_cast<std::uint32_t>(BlockStart(count, runs, t));
      while (b < bucket_count && bucket_start[static_cast<std::size_t>(b)] < target) ++b;
      run_first[static_cast<std::size_t>(t)] = b;
    }
    run_first[static_cast<std::size_t>(runs)] = bucket_count;
  }
  ParallelFor(0, runs, [&](std::int64_t t) {
    std::vector<GridOffset> buffer;
    std::uint32_t fine_count[kFineSize];
    for (std::int64_t b = run_first[static_cast<std::size_t>(t)];
         b < run_first[static_cast<std::size_t>(t) + 1]; ++b) {
      const std::uint32_t lo = bucket_start[static_cast<std::size_t>(b)];
      const std::uint32_t hi = bucket_start[static_cast<std::size_t>(b) + 1];
      if (hi - lo < 2) continue;
      auto fine_key = [&](const GridOffset& e) {
        const std::int64_t d2 = std::int64_t{e.dn} * e.dn + std::int64_t{e.dm} * e.dm;
        return static_cast<std::size_t>(group_of[static_cast<std::size_t>(d2)] & (kFineSize - 1));
      };
      std::fill(std::begin(fine_count), std::end(fine_count), 0u);
      for (std::uint32_t i = lo; i < hi; ++i) ++fine_count[fine_key(offsets[i])];
      std::uint32_t running = 0;
      for (auto& c : fine_count) {
        const std::uint32_t n = c;
        c = running;
        running += n;
      }
      buffer.assign(offsets.begin() + lo, offsets.begin() + hi);
      for (const GridOffset& e : buffer) offsets[lo + fine_count[fine_key(e)]++] = e;
    }
  });
}

}  // namespace

LayerStack::LayerStack(const std::filesystem::path& process_path, const GdsDatabase& database,
                       MessageLog& log) {
  if (ReadProcessFile(*this, process_path, log) != 0) {
    log.AddLine(fmt::format("Opening process file {} failed with error(s) given above",
                            process_path.string()));
    throw SetupError("Reading process file failed");
  }
  log.AddLine(fmt::format("Successfully read process file \"{}\"", process_path.string()));
  LayGrid();

  ExtractionRequest request;
  request.cell_name = cell_name;
  request.grid_x0 = grid_x0;
  request.grid_y0 = grid_y0;
  request.grid_width = grid_width;
  request.grid_length = grid_length;
  request.spacing = spacing;
  ExtractionResult extracted = ExtractMaskPolygons(request, log, database);
  gds_polygons = std::move(extracted.gds_polygons);
  mask_polygons = std::move(extracted.mask_polygons);

  log.AddLine("");
  log.AddLine(fmt::format("GDS cell {} at ({:.3f} um, {:.3f} um)", cell_name, window_x, window_y));
  log.AddLine(fmt::format("Grid size: {} x {}", grid_n, grid_m));
  log.AddLine(fmt::format("Grid spacing: {:.3f} um", spacing));
  log.AddLine(fmt::format("GDS cell: {}", cell_name));
  BuildTables();
}

void LayerStack::LayGrid() {
  grid_x0 = window_x - 0.1f * window_dx;
  grid_y0 = window_y - 0.1f * window_dy;
  grid_width = 1.2f * window_dx;
  spacing = grid_width / static_cast<float>(grid_n - 1);
  grid_m = static_cast<std::int32_t>(std::round(1.2f * window_dy / spacing)) + 1;
  grid_length = static_cast<float>(grid_m - 1) * spacing;
  margin_x = window_x - grid_x0;
  margin_y = window_y - grid_y0;
}

void LayerStack::BuildTables() {
  const std::int64_t count = (2 * std::int64_t{grid_m} - 1) * (2 * std::int64_t{grid_n} - 1);
  if (grid_n < 2 || grid_m < 1 || grid_m > grid_n ||
      count > std::numeric_limits<std::int32_t>::max()) {
    throw SetupError(fmt::format("grid of {} x {} nodes is out of range", grid_n, grid_m));
  }
  BuildSortedOffsets(grid_n, grid_m, spacing, offsets);
  offset_count = static_cast<std::int32_t>(count);

  // Each bucket keeps the last index of its run; the distances are sorted, so the bucket
  // numbers never decrease and every bucket is written by exactly one index.
  radius_index.assign(2 * static_cast<std::size_t>(grid_n), 0);
  const std::int64_t buckets = static_cast<std::int64_t>(radius_index.size());
  auto bucket_of = [&](std::int64_t i) {
    return static_cast<std::int64_t>(offsets[static_cast<std::size_t>(i)].distance / spacing);
  };
  ParallelFor(0, count, [&](std::int64_t i) {
    const std::int64_t k = bucket_of(i);
    if (k < 0 || k >= buckets) return;
    if (i + 1 == count || bucket_of(i + 1) != k) radius_index[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(i);
  });

  cover.assign(static_cast<std::size_t>(NodeCount()), CoverCell{});

  HeightMarkers& markers = height_markers;
  markers.margin_x = margin_x;
  markers.margin_y = margin_y;
  markers.cover = &cover;
  const float ratio = static_cast<float>(grid_m - 1) / static_cast<float>(grid_n - 1);
  markers.rows = static_cast<std::int32_t>(ratio * 10.0f);
  markers.row_length = grid_n;
  markers.spacing = spacing;
  markers.step = (static_cast<float>(grid_n) - 2.0f * margin_x / spacing) / 9.0f;
  markers.count = markers.rows * 10;
  markers.points.assign(static_cast<std::size_t>(std::max(0, markers.count)), MarkerVertex{});
}

void LayerStack::RemoveLayer(std::size_t slot) {
  if (slot >= layers.size() || !layers[slot]) return;
  const Layer& layer = *layers[slot];
  if (layer.vbo != 0) retired_gl.buffers.push_back(layer.vbo);
  if (layer.ebo != 0) retired_gl.buffers.push_back(layer.ebo);
  if (layer.vao != 0) retired_gl.vertex_arrays.push_back(layer.vao);
  layers[slot].reset();
}

}  // namespace vorlen
