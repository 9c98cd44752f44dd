#include "engine/layer_ops.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/debug_trace.h"
#include "base/large_blocks.h"
#include "base/parallel.h"
#include "engine/layer_ops_testing.h"
#include "process/color_table.h"

namespace vorlen {

namespace {

std::atomic<bool> avx_allowed{true};

bool UseAvx() {
  static const bool has_avx = __builtin_cpu_supports("avx");
  return has_avx && avx_allowed.load(std::memory_order_relaxed);
}

// Presence of a layer (top - bottom not zero; a NaN difference counts as present) at
// count <= 64 consecutive nodes of one row, as the low bits of a word. cmpneq is true for
// unordered operands, so a NaN difference counts as present in the vector loops too.
std::uint64_t PresenceBitsPlain(const float* top, const float* bottom, std::int64_t count) {
  std::uint64_t bits = 0;
  std::int64_t j = 0;
#ifdef __SSE2__
  const __m128 zero = _mm_setzero_ps();
  for (; j + 4 <= count; j += 4) {
    const __m128 difference = _mm_sub_ps(_mm_loadu_ps(top + j), _mm_loadu_ps(bottom + j));
    bits |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpneq_ps(difference, zero))) << j;
  }
#endif
  for (; j < count; ++j) bits |= static_cast<std::uint64_t>(top[j] - bottom[j] != 0.0f) << j;
  return bits;
}

__attribute__((target("avx"))) std::uint64_t PresenceBitsAvx(const float* top, const float* bottom,
                                                             std::int64_t count) {
  std::uint64_t bits = 0;
  std::int64_t j = 0;
  const __m256 zero = _mm256_setzero_ps();
  for (; j + 8 <= count; j += 8) {
    const __m256 difference = _mm256_sub_ps(_mm256_loadu_ps(top + j), _mm256_loadu_ps(bottom + j));
    const __m256 present = _mm256_cmp_ps(difference, zero, _CMP_NEQ_UQ);
    bits |= static_cast<std::uint64_t>(_mm256_movemask_ps(present)) << j;
  }
  for (; j < count; ++j) bits |= static_cast<std::uint64_t>(top[j] - bottom[j] != 0.0f) << j;
  return bits;
}

std::uint64_t PresenceBits(const float* top, const float* bottom, std::int64_t count) {
  return UseAvx() ? PresenceBitsAvx(top, bottom, count) : PresenceBitsPlain(top, bottom, count);
}

// The presence words of one layer for a band of rows, computed only for the words that a
// row still needs; a row keeps its slot while the band moves down by fewer rows than
// there are slots, so the rows shared with the next band are not read again.
class PresenceRows {
 public:
  PresenceRows(const Layer& layer, std::int64_t gn, std::int64_t words, std::int64_t slots)
      : layer_(layer),
        gn_(gn),
        words_(words),
        slots_(slots),
        row_(static_cast<std::size_t>(slots), -1),
        bits_(static_cast<std::size_t>(slots * words)),
        known_(static_cast<std::size_t>(slots * words), 0) {}

  std::uint64_t Word(std::int64_t m, std::int64_t w) {
    const std::int64_t slot = m % slots_;
    if (row_[static_cast<std::size_t>(slot)] != m) {
      row_[static_cast<std::size_t>(slot)] = m;
      std::fill(known_.begin() + slot * words_, known_.begin() + (slot + 1) * words_, 0);
    }
    const std::size_t k = static_cast<std::size_t>(slot * words_ + w);
    if (!known_[k]) {
      const std::int64_t begin = 64 * w;
      const std::size_t i = static_cast<std::size_t>(m * gn_ + begin);
      bits_[k] = PresenceBits(layer_.top.data() + i, layer_.bottom.data() + i,
                              std::min<std::int64_t>(64, gn_ - begin));
      known_[k] = 1;
    }
    return bits_[k];
  }

 private:
  const Layer& layer_;
  std::int64_t gn_, words_, slots_;
  std::vector<std::int64_t> row_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint8_t> known_;
};

}  // namespace

void RecomputeCover(LayerStack& stack) {
  const std::int64_t gn = stack.grid.grid_n;
  const std::int64_t gm = stack.grid.grid_m;
  std::vector<std::pair<std::int32_t, const Layer*>> walk;  // topmost slot first
  for (std::size_t slot = stack.layers.size(); slot-- > 0;) {
    if (stack.layers[slot])
      walk.emplace_back(static_cast<std::int32_t>(slot), stack.layers[slot].get());
  }
  if (walk.empty() || gn <= 0 || gm <= 0) return;
  CoverCell* cover = stack.cover.Mutable().data();

  // A row is handled in words of 64 nodes. For each layer from the top, a node is covered
  // when the layer is present in the three rows around it at the node or its left or
  // right neighbour: the OR of the three rows' presence words, widened by one bit each
  // way. Only the words the layers above have not settled are looked at, so a layer that
  // covers whole rows keeps every layer below it from being read at all; a row ends as
  // soon as all its nodes are settled. Nodes no layer covers keep their cell.
  const std::int64_t words = (gn + 63) / 64;
  const std::uint64_t beyond =
      gn % 64 == 0 ? 0 : ~std::uint64_t{0} << (gn % 64);  // bits past the row's end
  constexpr std::int64_t kBand = 16;
  const std::int64_t blocks = std::min<std::int64_t>(gm, std::max(1, ThreadCount()));
  ParallelForBlocks(gm, blocks, [&](std::int64_t m_begin, std::int64_t m_end) {
    std::vector<PresenceRows> rows;
    rows.reserve(walk.size());
    for (const auto& entry : walk) rows.emplace_back(*entry.second, gn, words, kBand + 2);
    std::vector<std::uint64_t> done(static_cast<std::size_t>(kBand * words));
    std::vector<std::int64_t> settled(kBand);
    std::vector<std::uint64_t> near(static_cast<std::size_t>(words));
    std::vector<std::uint8_t> open(static_cast<std::size_t>(words));
    auto present_at = [&](const Layer& layer, std::int64_t m, std::int64_t n) {
      if (n < 0 || n >= gn) return false;
      for (std::int64_t mm = std::max<std::int64_t>(m - 1, 0); mm <= std::min(m + 1, gm - 1);
           ++mm) {
        const std::size_t i =
            stack.grid.Index(static_cast<std::int32_t>(n), static_cast<std::int32_t>(mm));
        if (layer.top[i] - layer.bottom[i] != 0.0f) return true;
      }
      return false;
    };
    // Bands of rows, each layer over the whole band before the next, so that the rows of
    // one layer are read in order.
    for (std::int64_t m0 = m_begin; m0 < m_end; m0 += kBand) {
      const std::int64_t band = std::min(kBand, m_end - m0);
      for (std::int64_t r = 0; r < band; ++r) {
        std::uint64_t* d = done.data() + r * words;
        std::fill(d, d + words, 0);
        d[words - 1] = beyond;
        settled[static_cast<std::size_t>(r)] = 0;
      }
      std::int64_t open_rows = band;
      for (std::size_t k = 0; k < walk.size() && open_rows > 0; ++k) {
        const std::int32_t slot = walk[k].first;
        const Layer& layer = *walk[k].second;
        PresenceRows& presence = rows[k];
        for (std::int64_t r = 0; r < band; ++r) {
          std::int64_t& row_settled = settled[static_cast<std::size_t>(r)];
          if (row_settled == words) continue;
          const std::int64_t m = m0 + r;
          std::uint64_t* row_done = done.data() + r * words;
          const std::size_t row = stack.grid.Index(0, static_cast<std::int32_t>(m));
          const float* top_row = layer.top.data() + row;
          CoverCell* out = cover + row;
          // The three rows' presence of every open word first, so that a word's
          // neighbours across its ends come from the words beside it where those are open.
          for (std::int64_t w = 0; w < words; ++w) {
            const auto x = static_cast<std::size_t>(w);
            open[x] = row_done[x] != ~std::uint64_t{0};
            if (!open[x]) continue;
            std::uint64_t v = presence.Word(m, w);
            if (m > 0) v |= presence.Word(m - 1, w);
            if (m + 1 < gm) v |= presence.Word(m + 1, w);
            near[x] = v;
          }
          for (std::int64_t w = 0; w < words; ++w) {
            const auto x = static_cast<std::size_t>(w);
            if (!open[x]) continue;
            std::uint64_t& d = row_done[x];
            const std::uint64_t v = near[x];
            std::uint64_t covered = v | (v << 1) | (v >> 1);
            if (w > 0 && (open[x - 1] ? near[x - 1] >> 63 : present_at(layer, m, 64 * w - 1)))
              covered |= 1;
            if (w + 1 < words &&
                (open[x + 1] ? near[x + 1] & 1 : present_at(layer, m, 64 * w + 64)))
              covered |= std::uint64_t{1} << 63;
            std::uint64_t newly = covered & ~d;
            if (newly == 0) continue;
            d |= newly;
            if (d == ~std::uint64_t{0}) ++row_settled;
            const std::int64_t base = 64 * w;
            if (newly == ~std::uint64_t{0}) {
              for (std::int64_t j = 0; j < 64; ++j)
                out[base + j] = CoverCell{slot, top_row[base + j]};
            } else {
              while (newly) {
                const int j = std::countr_zero(newly);
                newly &= newly - 1;
                out[base + j] = CoverCell{slot, top_row[base + j]};
              }
            }
          }
          if (row_settled == words) --open_rows;
        }
      }
    }
  });
}

void AllowAvxForTesting(bool allow) { avx_allowed.store(allow); }

void CoatLayer(const LayerStack& stack, Layer& layer, float thickness, float planarisation) {
  const CoverCell* cover = stack.cover.data();
  float* bottom = layer.bottom.Mutable().data();
  float* top = layer.top.Mutable().data();
  ParallelFor(0, stack.NodeCount(), [&](std::int64_t i) {
    bottom[i] = cover[i].height;
    top[i] = cover[i].height + thickness;
  });
  float radius = thickness * 2.2f;
  radius = radius * planarisation;
  SmoothTop(stack, layer, radius);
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

namespace {

// An array of floats on large pages where the system offers them: the
// sliding sums read some two hundred columns far apart at every step, which on small
// pages would miss the address translation cache at almost every load.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t count)
      : bytes_(count * sizeof(float)), data_(static_cast<float*>(MapLargeBlock(bytes_))) {}
  ~PageBuffer() { UnmapLargeBlock(data_, bytes_); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  float* get() const { return data_; }
  float& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::size_t bytes_;
  float* data_;
};

// The sliding sums of a group of kLanes neighbouring rows run side by side, one lane per
// row, in vectors of four doubles: every lane still does its own row's additions in the
// serial order, so the result is the same bit for bit as one row at a time.
constexpr std::int64_t kLanes = 16;
constexpr std::int64_t kVectors = kLanes / 4;
typedef double Double4 __attribute__((vector_size(32), aligned(8)));

// The layer's tops as doubles, transposed so that the same node column of neighbouring
// rows is contiguous: column c (node n = c - 1) holds rows -kLanes .. grid_m + kLanes - 1.
// Columns 0 and grid_n + 1 and the rows outside the grid are +0.0. A node outside the grid
// then reads +0.0 instead of being skipped, which leaves the sum unchanged: the running
// sum starts at +0.0 and can never become -0.0 (in round-to-nearest, x + y is -0.0 only
// when both are -0.0, x - y only when x is -0.0 and y is +0.0), and s + 0.0 = s - 0.0 = s
// for every other s.
struct SlideInput {
  const float* columns = nullptr;  // points at row 0 of column 0
  std::int64_t stride = 0;         // doubles per column
  std::int64_t gn = 0, gm = 0;
  std::int64_t inner_lo = 1, inner_hi = 0;  // columns where every edge node lies in the row
  const NodeOffset* first_disc = nullptr;   // disc offsets with 0 <= dn < grid_n
  std::int64_t first_disc_size = 0;
  const NodeOffset* edge = nullptr;
  std::int64_t edge_size = 0;
  std::int64_t min_b = 0;                // smallest row offset of the disc and edge lists
  std::int64_t b_count = 0;              // row offsets min_b .. min_b + b_count - 1
  const std::int32_t* prefix = nullptr;  // per column n: b_count + 1 running counts
  const float* bottom = nullptr;
  float* top = nullptr;
};

// Offset into a column of the first of the group's rows at row offset b; a group that
// lies wholly outside the grid at that offset reads the zero rows below row 0.
inline std::int64_t GroupRow(const SlideInput& in, std::int64_t m0, std::int64_t b) {
  const std::int64_t first = m0 + b;
  if (first + kLanes - 1 < 0 || first >= in.gm) return -kLanes;
  return first;
}

inline std::int64_t Column(const SlideInput& in, std::int64_t n) {
  return (n >= 0 && n < in.gn) ? n + 1 : 0;  // column 0 holds zeros
}

}  // namespace

// The kernel twice: for processors with AVX and for the rest; the arithmetic is the same.
#pragma GCC push_options
#pragma GCC target("avx")
#define VORLEN_SMOOTH_AVX 1
namespace smooth_avx {
#include "engine/smooth_kernel.h"  // NOLINT: included twice by design
}  // namespace smooth_avx
#pragma GCC pop_options
#undef VORLEN_SMOOTH_AVX
#define VORLEN_SMOOTH_AVX 0
namespace smooth_plain {
#include "engine/smooth_kernel.h"  // NOLINT
}  // namespace smooth_plain
#undef VORLEN_SMOOTH_AVX

void SmoothTop(const LayerStack& stack, Layer& layer, float radius) {
  const std::vector<NodeOffset> disc = DiscOffsets(stack, radius);
  if (disc.empty()) return;  // a negative or NaN radius averages nothing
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

  // The full-disc sum of row m at n = 0 reads only offsets with 0 <= dn < grid_n.
  std::vector<NodeOffset> first_disc;
  first_disc.reserve(disc.size());
  for (const NodeOffset& d : disc) {
    if (d.dn >= 0 && d.dn < gn) first_disc.push_back(d);
  }
  std::int64_t min_b = 0, max_b = 0;
  for (const NodeOffset& d : first_disc) {
    min_b = std::min<std::int64_t>(min_b, d.dm);
    max_b = std::max<std::int64_t>(max_b, d.dm);
  }
  for (const NodeOffset& e : edge) {
    min_b = std::min<std::int64_t>(min_b, e.dm);
    max_b = std::max<std::int64_t>(max_b, e.dm);
  }
  const std::int64_t b_count = max_b - min_b + 1;

  // The count of a node is a sum over the disc's row offsets b whose row m + b lies in
  // the grid, of the number of in-row nodes that row offset has put in the window by
  // column n. Per column, prefix sums over b give it for any row in two look-ups.
  std::vector<std::int32_t> prefix(static_cast<std::size_t>(gn * (b_count + 1)));
  {
    std::vector<std::int32_t> per_b(static_cast<std::size_t>(b_count), 0);
    for (const NodeOffset& d : first_disc) ++per_b[static_cast<std::size_t>(d.dm - min_b)];
    for (std::int64_t n = 0; n < gn; ++n) {
      if (n > 0) {
        for (const NodeOffset& e : edge) {
          std::int32_t& k = per_b[static_cast<std::size_t>(e.dm - min_b)];
          if (n + e.dn >= 0 && n + e.dn < gn) --k;
          if (n - e.dn - 1 >= 0 && n - e.dn - 1 < gn) ++k;
        }
      }
      std::int32_t* p = prefix.data() + n * (b_count + 1);
      p[0] = 0;
      for (std::int64_t j = 0; j < b_count; ++j)
        p[j + 1] = p[j] + per_b[static_cast<std::size_t>(j)];
    }
  }

  // The transposed tops (see SlideInput), filled in parallel by blocks of columns.
  in.stride = gm + 2 * kLanes;
  const std::int64_t columns = gn + 2;
  PageBuffer transposed(static_cast<std::size_t>(columns * in.stride));
  const float* top = layer.top.data();
  constexpr std::int64_t kBlock = 16;
  ParallelFor(0, (columns + kBlock - 1) / kBlock, [&](std::int64_t block) {
    const std::int64_t c_end = std::min(columns, (block + 1) * kBlock);
    for (std::int64_t c = block * kBlock; c < c_end; ++c) {
      float* col = transposed.get() + c * in.stride;
      std::fill(col, col + kLanes, 0.0f);
      std::fill(col + kLanes + gm, col + in.stride, 0.0f);
      if (c == 0 || c == gn + 1) std::fill(col + kLanes, col + kLanes + gm, 0.0f);
    }
    const std::int64_t n_begin = std::max<std::int64_t>(block * kBlock, 1) - 1;
    const std::int64_t n_end = std::min(c_end, gn + 1) - 1;
    for (std::int64_t m = 0; m < gm; ++m) {
      const float* row = top + m * gn;
      for (std::int64_t n = n_begin; n < n_end; ++n)
        transposed[static_cast<std::size_t>((n + 1) * in.stride + kLanes + m)] = row[n];
    }
  });
  in.columns = transposed.get() + kLanes;
  in.first_disc = first_disc.data();
  in.first_disc_size = static_cast<std::int64_t>(first_disc.size());
  in.edge = edge.data();
  in.edge_size = static_cast<std::int64_t>(edge.size());
  in.min_b = min_b;
  in.b_count = b_count;
  in.prefix = prefix.data();
  in.bottom = layer.bottom.data();
  in.top = layer.top.Mutable().data();  // the sums read the copy: the tops are overwritten in place

  // Every group costs the same, so an even split of the groups keeps the threads equal.
  const bool avx = UseAvx();
  const std::int64_t groups = (gm + kLanes - 1) / kLanes;
  ParallelFor(0, groups, [&](std::int64_t g) {
    if (avx) {
      smooth_avx::SlideGroups(in, g, g + 1);
    } else {
      smooth_plain::SlideGroups(in, g, g + 1);
    }
  });
}

std::unique_ptr<Layer> NewStepLayer(const LayerStack& stack, const ProcessStep& step) {
  auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
  layer->material = step.material;
  layer->legend_name = step.legend_name;
  std::copy(std::begin(step.color), std::end(step.color), std::begin(layer->color));
  layer->alpha = step.alpha;
  return layer;
}

void CoatingStep(LayerStack& stack, const ProcessStep& step) {
  DebugTrace("Executing coating");
  auto layer = NewStepLayer(stack, step);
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
  const std::int64_t gn = stack.grid.grid_n;
  for (std::int64_t n = 0; n < gn; ++n) {
    const std::size_t i =
        stack.grid.Index(static_cast<std::int32_t>(n), static_cast<std::int32_t>(m));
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
  const std::int64_t gm = stack.grid.grid_m;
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
  auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
  layer->material = "_SUB_";
  layer->legend_name = "SUBSTRATE";
  if (const ColorEntry* beige = FindColor("beige")) {  // missing: the substrate stays black
    layer->color[0] = static_cast<float>(beige->red / 255.0);
    layer->color[1] = static_cast<float>(beige->green / 255.0);
    layer->color[2] = static_cast<float>(beige->blue / 255.0);
  }
  layer->alpha = 1.0f;
  stack.substrate_thickness = 0.05f * stack.process.window_dx;
  const float thickness = stack.substrate_thickness;
  float* bottom = layer->bottom.Mutable().data();
  float* top = layer->top.Mutable().data();
  CoverCell* cover = stack.cover.Mutable().data();
  ParallelFor(0, stack.NodeCount(), [&](std::int64_t i) {
    bottom[i] = cover[i].height;
    top[i] = bottom[i] + thickness;
    cover[i] = CoverCell{0, top[i]};
  });
  stack.layers.push_back(std::move(layer));
}

}  // namespace vorlen
