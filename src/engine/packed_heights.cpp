/*
 * Stores a height array as runs copied from other arrays that hold the same bits at the same
 * nodes, with literal values where none does. PackHeights ranks the possible sources on a sample,
 * packs the blocks in parallel, drops the sources no run uses and gives up with null when too
 * little is saved. UnpackHeights copies the runs back in order. The packed form shares ownership
 * of its sources and reads them again on unpacking, so their contents must not change meanwhile.
 */
#include "engine/packed_heights.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/parallel.h"
#include "engine/cow_array.h"

namespace vorlen {

namespace {

using Array = GridArray<float>;
using Shared = std::shared_ptr<const Array>;

constexpr std::size_t kBlockNodes = std::size_t{1} << 16;
// Sources tried at a node where the current run ends: more than a few only cost time.
constexpr std::size_t kMostSources = 8;
// Nodes looked at to rank the sources (and to give up early on an array few of them tell).
constexpr std::size_t kSampleStride = 61;

// Comparing as floats would take 0.0 and -0.0 as equal and lose the sign, and would never match a
// NaN with itself.
bool SameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The sources that tell some of the sampled nodes, those that tell most first; empty when
// together they tell too few to be worth a pass.
std::vector<const Array*> RankSources(const Array& array, const std::vector<Shared>& sources) {
  std::vector<const Array*> candidates;
  for (const Shared& source : sources) {
    // A source is read at the same node index, so the sizes must agree. The array itself would
    // match everywhere, but the packed form would then hold the very array it replaces.
    if (!source || source.get() == &array || source->size() != array.size()) continue;
    if (std::find(candidates.begin(), candidates.end(), source.get()) == candidates.end())
      candidates.push_back(source.get());
  }
  // Counted per block on all threads, then added up (the counts do not depend on the split).
  const std::size_t blocks = (array.size() + kBlockNodes - 1) / kBlockNodes;
  // One stretch of counters per block, candidates.size() long, so threads add to separate entries
  // without a lock.
  std::vector<std::size_t> block_hits(blocks * candidates.size(), 0), block_told(blocks, 0),
      block_samples(blocks, 0);
  ParallelFor(0, static_cast<std::int64_t>(blocks), [&](std::int64_t b) {
    const auto block = static_cast<std::size_t>(b);
    const std::size_t end = std::min(array.size(), (block + 1) * kBlockNodes);
    std::size_t* counts = block_hits.data() + block * candidates.size();
    // The stride starts afresh in each block; a full block of 65536 nodes gives 1075 samples.
    for (std::size_t i = block * kBlockNodes; i < end; i += kSampleStride) {
      bool any = false;
      for (std::size_t s = 0; s < candidates.size(); ++s) {
        if (SameBits((*candidates[s])[i], array[i])) {
          ++counts[s];
          any = true;
        }
      }
      block_told[block] += any ? 1 : 0;
      ++block_samples[block];
    }
  });
  std::vector<std::size_t> hits(candidates.size(), 0);
  // A node counts once in `told` however many sources match it. With 1075 samples, 268 told nodes
  // are too few (1072 < 1075) and 269 are enough. Without candidates `told` stays 0, so the result
  // is empty.
  std::size_t told = 0, samples = 0;
  for (std::size_t block = 0; block < blocks; ++block) {
    told += block_told[block];
    samples += block_samples[block];
    for (std::size_t s = 0; s < candidates.size(); ++s)
      hits[s] += block_hits[block * candidates.size() + s];
  }
  // Below a quarter of the nodes told, the literal heights alone would keep most bytes.
  if (told * 4 < samples) return {};
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t s = 0; s < order.size(); ++s) order[s] = s;
  // Stable, so sources with equal hits keep the caller's order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return hits[a] > hits[b]; });
  std::vector<const Array*> ranked;
  for (std::size_t s : order) {
    // The order is descending, so after the first source without hits no later one has any.
    if (hits[s] == 0 || ranked.size() == kMostSources) break;
    ranked.push_back(candidates[s]);
  }
  return ranked;
}

// Greedy: a run stays with its source for as long as the bits match, even if a higher-ranked
// source matches too. With one source 1, 2, 3, 4 and the array 1, 2, 9, 4 the runs are two nodes
// from source 0, one literal and one from source 0, and `literal` holds just 9.
void PackBlock(const float* array, const std::vector<const float*>& sources, std::size_t begin,
               std::size_t end, PackedHeights::Block& block) {
  std::int32_t current = PackedHeights::kLiteral;
  for (std::size_t i = begin; i < end; ++i) {
    const float value = array[i];
    // A literal run does not take this shortcut: each of its nodes tries the sources again, so
    // that a source run can begin as soon as one matches.
    if (!block.runs.empty() && current != PackedHeights::kLiteral &&
        SameBits(sources[static_cast<std::size_t>(current)][i], value)) {
      ++block.runs.back().length;
      continue;
    }
    // The current run ends here: the first source (the likeliest) that tells this node.
    std::int32_t pick = PackedHeights::kLiteral;
    for (std::size_t s = 0; s < sources.size(); ++s) {
      if (SameBits(sources[s][i], value)) {
        pick = static_cast<std::int32_t>(s);
        break;
      }
    }
    if (pick == PackedHeights::kLiteral) block.literal.push_back(value);
    // Only literals get here with pick == current, as a matching current source was handled above.
    // The test for empty runs is needed because `current` starts as kLiteral before any run
    // exists.
    if (!block.runs.empty() && pick == current) {
      ++block.runs.back().length;  // another literal
    } else {
      block.runs.push_back({1, pick});
      current = pick;
    }
  }
  block.runs.shrink_to_fit();
  block.literal.shrink_to_fit();
}

}  // namespace

std::uint64_t PackedHeights::Bytes() const {
  // Counts the pointers to the sources, not the heights those arrays hold.
  std::uint64_t bytes = blocks.size() * sizeof(Block) + sources.size() * sizeof(sources[0]);
  for (const Block& block : blocks)
    bytes += block.runs.size() * sizeof(Run) + block.literal.size() * sizeof(float);
  return bytes;
}

std::shared_ptr<const PackedHeights> PackHeights(const Shared& array,
                                                 const std::vector<Shared>& sources) {
  if (!array || array->empty() || array->size() > UINT32_MAX) return nullptr;
  const std::vector<const Array*> ranked = RankSources(*array, sources);
  if (ranked.empty()) return nullptr;
  std::vector<const float*> data;
  for (const Array* source : ranked) data.push_back(source->data());

  auto packed = std::make_shared<PackedHeights>();
  const std::size_t nodes = array->size();
  packed->nodes = nodes;
  packed->block_nodes = kBlockNodes;
  packed->blocks.resize((nodes + kBlockNodes - 1) / kBlockNodes);
  ParallelFor(0, static_cast<std::int64_t>(packed->blocks.size()), [&](std::int64_t b) {
    const std::size_t begin = static_cast<std::size_t>(b) * kBlockNodes;
    PackBlock(array->data(), data, begin, std::min(nodes, begin + kBlockNodes),
              packed->blocks[static_cast<std::size_t>(b)]);
  });

  // Keep only the sources some run names: each one kept is an array held whole for it.
  std::vector<std::int32_t> renumber(ranked.size(), PackedHeights::kLiteral);
  // First mark the used sources with 0, then replace each mark by the new index. If runs name only
  // sources 0 and 2 of three, these become 0 and 1.
  for (const PackedHeights::Block& block : packed->blocks) {
    for (const PackedHeights::Run& run : block.runs)
      if (run.source != PackedHeights::kLiteral) renumber[static_cast<std::size_t>(run.source)] = 0;
  }
  for (std::size_t s = 0; s < ranked.size(); ++s) {
    if (renumber[s] == PackedHeights::kLiteral) continue;
    renumber[s] = static_cast<std::int32_t>(packed->sources.size());
    // The ranking holds raw pointers; the matching shared pointer is looked up so that the packed
    // form keeps the source alive.
    for (const Shared& source : sources) {
      if (source.get() == ranked[s]) {
        packed->sources.push_back(source);
        break;
      }
    }
  }
  for (PackedHeights::Block& block : packed->blocks) {
    for (PackedHeights::Run& run : block.runs)
      if (run.source != PackedHeights::kLiteral)
        run.source = renumber[static_cast<std::size_t>(run.source)];
  }
  // The packed form may take at most three quarters of the plain size: for 1000000 nodes, 3000000
  // of 4000000 bytes.
  if (packed->Bytes() * 4 > nodes * sizeof(float) * 3) return nullptr;
  // While somebody still holds the original array, UnpackHeights returns it and copies nothing.
  packed->unpacked = array;
  return packed;
}

// Never unpacks: the result is null once nobody holds the array. It can still wait for an
// unpacking in progress, which keeps the same mutex.
std::shared_ptr<const GridArray<float>> HeldUnpacked(const PackedHeights& packed) {
  std::lock_guard lock(packed.mutex);
  return packed.unpacked.lock();
}

std::shared_ptr<const GridArray<float>> UnpackHeights(const PackedHeights& packed) {
  std::lock_guard lock(packed.mutex);
  if (auto held = packed.unpacked.lock()) return held;
  std::shared_ptr<Array> array = cow_detail::UnfilledArray<float>(packed.nodes);
  float* out = array->data();
  ParallelFor(0, static_cast<std::int64_t>(packed.blocks.size()), [&](std::int64_t b) {
    const PackedHeights::Block& block = packed.blocks[static_cast<std::size_t>(b)];
    std::size_t i = static_cast<std::size_t>(b) * packed.block_nodes;
    const float* literal = block.literal.data();
    for (const PackedHeights::Run& run : block.runs) {
      // Source heights are found by node position, literals by how many this block has used so
      // far. So the runs must be taken in order, and only literal runs move `literal` forward.
      const float* from = run.source == PackedHeights::kLiteral
                              ? literal
                              : packed.sources[static_cast<std::size_t>(run.source)]->data() + i;
      std::memcpy(out + i, from, run.length * sizeof(float));
      if (run.source == PackedHeights::kLiteral) literal += run.length;
      i += run.length;
    }
  });
  packed.unpacked = array;
  return array;
}

}  // namespace vorlen
