// The cover map: which layer is topmost at every node and how high it reaches.

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "engine/presence_bits.h"
#include "engine/layer_ops.h"

namespace vorlen {

namespace {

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
      bits_[k] = VORLEN_ISA_CALL(PresenceBits, (layer_.top.data() + i, layer_.bottom.data() + i,
                              std::min<std::int64_t>(64, gn_ - begin)));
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
  // A few blocks per thread: the rows differ in how many layers they read.
  const std::int64_t blocks = std::min<std::int64_t>(gm, 4 * std::max(1, ThreadCount()));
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

}  // namespace vorlen
