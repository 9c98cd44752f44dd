#include "engine/layer_ops.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/debug_trace.h"
#include "base/parallel.h"
#include "process/color_table.h"

namespace vorlen {

namespace {

inline bool Present(const Layer& layer, std::size_t i) {
  // A NaN difference counts as present.
  return layer.top[i] - layer.bottom[i] != 0.0f;
}

}  // namespace

void RecomputeCover(LayerStack& stack) {
  const std::int64_t gn = stack.grid_n;
  const std::int64_t gm = stack.grid_m;
  std::vector<std::pair<std::int32_t, const Layer*>> walk;  // topmost slot first
  for (std::size_t slot = stack.layers.size(); slot-- > 0;) {
    if (stack.layers[slot])
      walk.emplace_back(static_cast<std::int32_t>(slot), stack.layers[slot].get());
  }
  if (walk.empty() || gn <= 0 || gm <= 0) return;
  CoverCell* cover = stack.cover.data();

  // Row by row: for each layer from the top, OR the presence of the three rows around m
  // per column (a missing row outside the grid repeats row m, which changes nothing),
  // then OR three neighbouring columns. Nodes already covered by a higher layer are left
  // alone, and the walk stops once the whole row is covered. The presence loop is
  // branch-free so that it vectorises.
  ParallelFor(0, gm, [&](std::int64_t m) {
    std::vector<std::uint8_t> column(static_cast<std::size_t>(gn) + 2, 0);  // padded by one
    std::vector<std::uint8_t> done(static_cast<std::size_t>(gn), 0);
    std::int64_t remaining = gn;
    const std::int64_t above = m > 0 ? m - 1 : m;
    const std::int64_t below = m + 1 < gm ? m + 1 : m;
    for (const auto& [slot, layer] : walk) {
      const float* t0 = layer->top.data() + above * gn;
      const float* b0 = layer->bottom.data() + above * gn;
      const float* t1 = layer->top.data() + m * gn;
      const float* b1 = layer->bottom.data() + m * gn;
      const float* t2 = layer->top.data() + below * gn;
      const float* b2 = layer->bottom.data() + below * gn;
      std::uint8_t* col = column.data() + 1;
#pragma omp simd
      for (std::int64_t n = 0; n < gn; ++n) {
        // A NaN difference counts as present.
        col[n] = static_cast<std::uint8_t>((t0[n] - b0[n] != 0.0f) | (t1[n] - b1[n] != 0.0f) |
                                           (t2[n] - b2[n] != 0.0f));
      }
      const float* top_row = t1;
      CoverCell* out = cover + m * gn;
      std::int64_t newly = 0;
      for (std::int64_t n = 0; n < gn; ++n) {
        if (done[static_cast<std::size_t>(n)] || !(col[n - 1] | col[n] | col[n + 1])) continue;
        out[n] = CoverCell{slot, top_row[n]};
        done[static_cast<std::size_t>(n)] = 1;
        ++newly;
      }
      remaining -= newly;
      if (remaining == 0) break;
    }
  });
}

void CoatLayer(const LayerStack& stack, Layer& layer, float thickness, float planarisation) {
  const CoverCell* cover = stack.cover.data();
  ParallelFor(0, stack.NodeCount(), [&](std::int64_t i) {
    layer.bottom[static_cast<std::size_t>(i)] = cover[i].height;
    layer.top[static_cast<std::size_t>(i)] = cover[i].height + thickness;
  });
  float radius = thickness * 2.2f;
  radius = radius * planarisation;
  SmoothTop(stack, layer, radius);
}

std::vector<NodeOffset> DiscOffsets(const LayerStack& stack, float radius) {
  const auto first = stack.offsets.begin();
  const auto last = std::partition_point(
      first, stack.offsets.end(), [radius](const GridOffset& e) { return radius >= e.distance; });
  std::vector<NodeOffset> result;
  result.reserve(static_cast<std::size_t>(last - first));
  for (auto it = first; it != last; ++it) result.push_back(NodeOffset{it->dn, it->dm});
  return result;
}

std::vector<NodeOffset> EdgeOffsets(const LayerStack& stack, float radius) {
  std::vector<NodeOffset> result;
  if (!(radius >= 0.0f)) return result;  // no node lies within a negative radius
  const double r = radius;
  const double spacing = stack.spacing;
  // An edge entry lies at most one spacing (plus float rounding) beyond the radius, so the
  // scan ends well before the table does.
  const double limit = r + 2.0 * spacing + 1e-6 * r;
  auto it = std::partition_point(stack.offsets.begin(), stack.offsets.end(),
                                 [radius](const GridOffset& e) { return radius >= e.distance; });
  for (; it != stack.offsets.end() && static_cast<double>(it->distance) <= limit; ++it) {
    if (!(it->distance > radius)) continue;
    const double dn1 = static_cast<double>(it->dn) + 1.0;
    const double dm = it->dm;
    if (std::sqrt(dn1 * dn1 + dm * dm) * spacing <= r) result.push_back(NodeOffset{it->dn, it->dm});
  }
  return result;
}

void SmoothTop(const LayerStack& stack, Layer& layer, float radius) {
  const std::vector<NodeOffset> disc = DiscOffsets(stack, radius);
  if (disc.empty()) return;  // a negative or NaN radius averages nothing
  const std::vector<NodeOffset> edge = EdgeOffsets(stack, radius);
  const std::int64_t gn = stack.grid_n;
  const std::int64_t gm = stack.grid_m;
  std::vector<float> average(static_cast<std::size_t>(gn * gm));
  const float* top = layer.top.data();

  // Between these margins every leaving node n + a and entering node n - a - 1 lies
  // inside the row, so the sliding sum needs no bounds test there; the arithmetic and
  // its order are the same either way.
  std::int64_t inner_lo = 1;
  std::int64_t inner_hi = gn;  // exclusive
  for (const NodeOffset& e : edge) {
    const std::int64_t a = e.dn;
    inner_lo = std::max({inner_lo, -a, a + 1});
    inner_hi = std::min({inner_hi, gn - a, gn + a + 1});
  }

  std::int64_t min_dm = 0, max_dm = 0;
  for (const NodeOffset& e : edge) {
    min_dm = std::min<std::int64_t>(min_dm, e.dm);
    max_dm = std::max<std::int64_t>(max_dm, e.dm);
  }

  // The full-disc sum of row m at n = 0 reads only offsets with 0 <= dn < grid_n; the
  // others are dropped once here, in table order, instead of once per row.
  std::vector<NodeOffset> first_disc;
  first_disc.reserve(disc.size());
  for (const NodeOffset& d : disc) {
    if (d.dn >= 0 && d.dn < gn) first_disc.push_back(d);
  }
  auto start_row = [&](std::int64_t m, double& sum, std::int64_t& count) {
    sum = 0.0;
    count = 0;
    for (const NodeOffset& d : first_disc) {
      const std::int64_t mm = m + d.dm;
      if (mm >= 0 && mm < gm) {
        sum += top[mm * gn + d.dn];
        ++count;
      }
    }
    average[static_cast<std::size_t>(m * gn)] =
        static_cast<float>(sum / static_cast<double>(count));
  };
  // One slide of row m from n - 1 to n with every bounds test.
  auto slide_checked = [&](std::int64_t m, std::int64_t n, double& sum_io, std::int64_t& count_io) {
    double sum = sum_io;  // locals: the accumulators stay in registers
    std::int64_t count = count_io;
    for (const NodeOffset& e : edge) {
      const std::int64_t mm = m + e.dm;
      if (mm < 0 || mm >= gm) continue;
      const float* row = top + mm * gn;
      const std::int64_t leaving = n + e.dn;
      if (leaving >= 0 && leaving < gn) {
        sum -= row[leaving];
        --count;
      }
      const std::int64_t entering = n - e.dn - 1;
      if (entering >= 0 && entering < gn) {
        sum += row[entering];
        ++count;
      }
    }
    sum_io = sum;
    count_io = count;
  };

  // The running sum is a chain of dependent additions, so a thread slides several rows
  // side by side: each row keeps its own sum and its own order of operations, and the
  // chains overlap in the processor. Groups whose disc rows all lie inside the grid take
  // the fast path in the middle of the row.
  constexpr std::int64_t kRows = 4;  // the fast path below is written out for four
  const std::int64_t groups = (gm + kRows - 1) / kRows;
  auto slide_group = [&](std::int64_t g) {
    const std::int64_t m0 = g * kRows;
    const std::int64_t rows_here = std::min(kRows, gm - m0);
    double sum[kRows];
    std::int64_t count[kRows];
    for (std::int64_t r = 0; r < rows_here; ++r) start_row(m0 + r, sum[r], count[r]);
    const bool inside = rows_here == kRows && m0 + min_dm >= 0 && m0 + kRows - 1 + max_dm < gm;
    for (std::int64_t n = 1; n < gn; ++n) {
      if (inside && n >= inner_lo && n < inner_hi) {
        // Plain locals, so that the four sums stay in registers.
        double s0 = sum[0], s1 = sum[1], s2 = sum[2], s3 = sum[3];
        for (const NodeOffset& e : edge) {
          const float* row = top + (m0 + e.dm) * gn;
          const float* leaving = row + (n + e.dn);
          const float* entering = row + (n - e.dn - 1);
          s0 -= leaving[0];
          s0 += entering[0];
          s1 -= leaving[gn];
          s1 += entering[gn];
          s2 -= leaving[2 * gn];
          s2 += entering[2 * gn];
          s3 -= leaving[3 * gn];
          s3 += entering[3 * gn];
        }
        sum[0] = s0;
        sum[1] = s1;
        sum[2] = s2;
        sum[3] = s3;
      } else {
        for (std::int64_t r = 0; r < rows_here; ++r) slide_checked(m0 + r, n, sum[r], count[r]);
      }
      for (std::int64_t r = 0; r < rows_here; ++r) {
        average[static_cast<std::size_t>((m0 + r) * gn + n)] =
            static_cast<float>(sum[r] / static_cast<double>(count[r]));
      }
    }
  };
  // Each thread takes a contiguous block of groups, so that the disc rows it reads stay
  // in its caches from one group to the next. Groups near the top and bottom rows take
  // the slower checked path throughout, so blocks are cut by an estimated cost rather
  // than by count (a checked group costs about three and a half ordinary ones).
  const std::int64_t threads = std::max(1, ThreadCount());
  std::vector<std::int64_t> block_first(static_cast<std::size_t>(threads) + 1, groups);
  {
    auto cost = [&](std::int64_t g) -> std::int64_t {
      const std::int64_t m0 = g * kRows;
      const bool inside = m0 + kRows <= gm && m0 + min_dm >= 0 && m0 + kRows - 1 + max_dm < gm;
      return inside ? 2 : 7;
    };
    std::int64_t total = 0;
    for (std::int64_t g = 0; g < groups; ++g) total += cost(g);
    std::int64_t running = 0, t = 0;
    block_first[0] = 0;
    for (std::int64_t g = 0; g < groups && t + 1 < threads; ++g) {
      running += cost(g);
      while (t + 1 < threads && running * threads >= total * (t + 1))
        block_first[static_cast<std::size_t>(++t)] = g + 1;
    }
    while (t + 1 < threads) block_first[static_cast<std::size_t>(++t)] = groups;
    block_first[static_cast<std::size_t>(threads)] = groups;
  }
  ParallelFor(0, threads, [&](std::int64_t t) {
    for (std::int64_t g = block_first[static_cast<std::size_t>(t)];
         g < block_first[static_cast<std::size_t>(t) + 1]; ++g) {
      slide_group(g);
    }
  });

  ParallelFor(0, gn * gm, [&](std::int64_t i) {
    const auto k = static_cast<std::size_t>(i);
    layer.top[k] = layer.bottom[k] > average[k] ? layer.bottom[k] : average[k];
  });
}

void CoatingStep(LayerStack& stack, const ProcessStep& step) {
  DebugTrace("Executing coating");
  auto layer = std::make_unique<Layer>(stack.grid_n, stack.grid_m, stack.spacing);
  layer->material = step.material;
  layer->legend_name = step.legend_name;
  std::copy(std::begin(step.color), std::end(step.color), std::begin(layer->color));
  layer->alpha = step.alpha;
  CoatLayer(stack, *layer, step.thickness, step.dop);
  stack.layers.push_back(std::move(layer));
  RecomputeCover(stack);
}

void StripStep(LayerStack& stack, const ProcessStep&) {
  DebugTrace("Executing strip");
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    if (stack.layers[slot] && stack.layers[slot]->is_resist) stack.RemoveLayer(slot);
  }
  RecomputeCover(stack);
}

namespace {

// Appends printf-formatted text; every line of the dump fits the buffer (heights are
// floats printed as doubles, at most a few dozen digits each).
template <typename... Args>
void AppendFormatted(std::string& out, const char* format, Args... args) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format, args...);
  out.append(big.data(), static_cast<std::size_t>(n));
}

void FormatDumpRow(const LayerStack& stack, std::int64_t m, std::string& out) {
  const std::int64_t gn = stack.grid_n;
  for (std::int64_t n = 0; n < gn; ++n) {
    const auto i = static_cast<std::size_t>(m * gn + n);
    const CoverCell& cell = stack.cover[i];
    AppendFormatted(out, "\nCOVER LAYER ID: %d\tHEIGHT: %.10f\n", cell.layer,
                    static_cast<double>(cell.height));
    for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
      const Layer* layer = stack.layers[slot].get();
      if (!layer) continue;
      const float bottom = layer->bottom[i];
      const float top = layer->top[i];
      const float thickness = top - bottom;
      AppendFormatted(out, "M: %d\tN: %d\tL: %d\tBOT: %.12f\tTOP: %.12f\tTHI: %.12f\n",
                      static_cast<int>(m), static_cast<int>(n), static_cast<int>(slot),
                      static_cast<double>(bottom), static_cast<double>(top),
                      static_cast<double>(thickness));
    }
    out += '\n';
  }
  out += "\n\n";
}

}  // namespace

bool DumpStep(const LayerStack& stack, const std::filesystem::path& file, std::string* reason) {
  auto fail = [reason](std::string why) {
    if (reason) *reason = std::move(why);
    return false;
  };
  // Binary mode: the dump's line ends are "\n" on every platform.
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return fail(std::strerror(errno));
  const std::int64_t gm = stack.grid_m;
  // Rows are formatted in parallel in batches and written in order, so the text does not
  // depend on the thread count.
  const std::int64_t batch = std::max<std::int64_t>(1, 4 * ThreadCount());
  std::vector<std::string> rows(static_cast<std::size_t>(batch));
  bool written = true;
  int write_errno = 0;
  for (std::int64_t first = 0; first < gm && written; first += batch) {
    const std::int64_t last = std::min(gm, first + batch);
    ParallelFor(first, last, [&](std::int64_t m) {
      std::string& text = rows[static_cast<std::size_t>(m - first)];
      text.clear();
      FormatDumpRow(stack, m, text);
    });
    for (std::int64_t m = first; m < last && written; ++m) {
      const std::string& text = rows[static_cast<std::size_t>(m - first)];
      if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
        written = false;
        write_errno = errno;
      }
    }
  }
  if (std::fflush(out) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (std::fclose(out) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) return fail(write_errno != 0 ? std::strerror(write_errno) : "write failed");
  return true;
}

}  // namespace vorlen

namespace vorlen {

void SubstrateStep(LayerStack& stack) {
  auto layer = std::make_unique<Layer>(stack.grid_n, stack.grid_m, stack.spacing);
  layer->material = "_SUB_";
  layer->legend_name = "SUBSTRATE";
  if (const ColorEntry* beige = FindColor("beige")) {  // missing: the substrate stays black
    layer->color[0] = static_cast<float>(beige->red / 255.0);
    layer->color[1] = static_cast<float>(beige->green / 255.0);
    layer->color[2] = static_cast<float>(beige->blue / 255.0);
  }
  layer->alpha = 1.0f;
  stack.substrate_thickness = 0.05f * stack.window_dx;
  const float thickness = stack.substrate_thickness;
  Layer& substrate = *layer;
  ParallelFor(0, stack.NodeCount(), [&](std::int64_t i) {
    const auto k = static_cast<std::size_t>(i);
    substrate.bottom[k] = stack.cover[k].height;
    substrate.top[k] = substrate.bottom[k] + thickness;
    stack.cover[k] = CoverCell{0, substrate.top[k]};
  });
  stack.layers.push_back(std::move(layer));
}

}  // namespace vorlen
