/*
 * Counts polygons per layer and datatype by walking the cell hierarchy depth first, keeping each
 * finished cell's totals so that later placements reuse them. Counter::Of takes a cell's own
 * boundaries, then adds the totals of the cells it places, multiplied by their number of
 * instances. ToList copies the map in key order, which gives the result its sorting.
 */
#include "gds/layer_counts.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace vorlen {

namespace {

using Key = std::pair<std::uint16_t, std::uint16_t>;
using Counts = std::map<Key, std::pair<std::uint64_t, std::uint64_t>>;  // own, all

std::uint64_t SaturatingMulAdd(std::uint64_t sum, std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing instead of multiplying keeps the test itself from overflowing: with 5 left below
  // kMax, a = 2 and b = 3 give 3 > 2, so the result is kMax.
  if (a != 0 && b > (kMax - sum) / a) return kMax;
  return sum + a * b;
}

class Counter {
 public:
  // The flattened counts of `cell` (memoised; a cycle counts as nothing).
  const Counts& Of(const GdsCell* cell) {
    if (auto found = done_.find(cell); found != done_.end()) return found->second;
    static const Counts kEmpty;
    if (!visiting_.emplace(cell, true).second) return kEmpty;
    Counts counts;
    for (const GdsBoundary& b : cell->boundaries) {
      auto& c = counts[{b.layer, b.datatype}];
      ++c.first;
      ++c.second;
    }
    auto add = [&](const GdsCell* target, std::uint64_t times) {
      // Without the zero test, an array with no instances would add pairs with a count of 0.
      if (target == nullptr || times == 0) return;
      for (const auto& [key, value] : Of(target)) {
        auto& c = counts[key];
        c.second = SaturatingMulAdd(c.second, value.second, times);
      }
    };
    for (const GdsSref& s : cell->srefs) add(s.target, 1);
    for (const GdsAref& a : cell->arefs) {
      add(a.target, std::uint64_t{a.columns} * std::uint64_t{a.rows});
    }
    visiting_.erase(cell);
    // References into an unordered_map survive later insertions, so a caller can hold this one
    // while more cells are stored.
    return done_.emplace(cell, std::move(counts)).first->second;
  }

 private:
  std::unordered_map<const GdsCell*, Counts> done_;
  std::unordered_map<const GdsCell*, bool> visiting_;
};

std::vector<LayerCount> ToList(const Counts& counts) {
  std::vector<LayerCount> list;
  list.reserve(counts.size());
  for (const auto& [key, value] : counts) {
    list.push_back({key.first, key.second, value.first, value.second});
  }
  return list;
}

}  // namespace

std::vector<LayerCount> CellLayerCounts(const GdsDatabase&, const GdsCell& cell) {
  Counter counter;
  return ToList(counter.Of(&cell));
}

std::vector<std::vector<LayerCount>> DatabaseLayerCounts(const GdsDatabase& database) {
  Counter counter;
  std::vector<std::vector<LayerCount>> all;
  all.reserve(database.cells.size());
  for (const auto& cell : database.cells) all.push_back(ToList(counter.Of(cell.get())));
  return all;
}

}  // namespace vorlen
