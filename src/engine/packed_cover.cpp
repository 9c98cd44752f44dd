/*
 * Packs a snapshot's cover map into runs of equal layer numbers plus the cells that the layers'
 * tops cannot reproduce, and rebuilds the full map from them. PackCover compares each cell with
 * the top of the layer it names; CoverOf copies those tops back and then lays the odd cells over
 * them. Both find the tops through TopsBySlot, so a packed map stays correct only while its
 * snapshot's layer arrays keep their contents.
 */
#include "engine/packed_cover.h"

#include <bit>
#include <cstring>

#include "base/parallel.h"
#include "engine/cow_array.h"
#include "engine/history_packing.h"
#include "engine/structure_snapshot.h"

namespace vorlen {

namespace {

constexpr std::size_t kBlockNodes = std::size_t{1} << 16;

// Each slot's top heights, null for slots without a live layer (or with arrays that do
// not span the map). A top kept packed is unpacked: `held` keeps it while it is read.
std::vector<const float*> TopsBySlot(const StructureSnapshot& snapshot, std::size_t nodes,
                                     std::vector<HeightArray>& held) {
  std::vector<const float*> tops(static_cast<std::size_t>(std::max(snapshot.slot_count, 0)),
                                 nullptr);
  for (const LayerSnapshot& layer : snapshot.layers) {
    HeightArray top = TopOf(layer);
    if (layer.slot < 0 || !top || top->size() != nodes) continue;
    const auto slot = static_cast<std::size_t>(layer.slot);
    if (slot >= tops.size()) tops.resize(slot + 1, nullptr);
    // The pointer is taken before the handle moves into `held`, which must outlive every read
    // through `tops`.
    tops[slot] = top->data();
    held.push_back(std::move(top));
  }
  return tops;
}

// Null covers a negative number, one past the table and a slot without a usable top alike.
const float* SlotTop(const std::vector<const float*>& tops, std::int32_t layer) {
  if (layer < 0 || static_cast<std::size_t>(layer) >= tops.size()) return nullptr;
  return tops[static_cast<std::size_t>(layer)];
}

}  // namespace

std::uint64_t PackedCover::Bytes() const {
  std::uint64_t bytes = blocks.size() * sizeof(Block);
  for (const Block& block : blocks)
    bytes += block.runs.size() * sizeof(Run) + block.odd.size() * sizeof(Odd);
  return bytes;
}

StructureSnapshot PackCover(const StructureSnapshot& snapshot) {
  StructureSnapshot packed = snapshot;
  if (!snapshot.cover) return packed;
  const GridArray<CoverCell>& cover = *snapshot.cover;
  const std::size_t nodes = cover.size();
  if (nodes > UINT32_MAX) return packed;  // runs count in 32 bits
  std::vector<HeightArray> held;
  const std::vector<const float*> tops = TopsBySlot(snapshot, nodes, held);
  auto result = std::make_shared<PackedCover>();
  result->nodes = nodes;
  result->block_nodes = kBlockNodes;
  result->blocks.resize((nodes + kBlockNodes - 1) / kBlockNodes);
  ParallelFor(0, static_cast<std::int64_t>(result->blocks.size()), [&](std::int64_t b) {
    PackedCover::Block& block = result->blocks[static_cast<std::size_t>(b)];
    const std::size_t begin = static_cast<std::size_t>(b) * kBlockNodes;
    const std::size_t end = std::min(nodes, begin + kBlockNodes);
    for (std::size_t i = begin; i < end; ++i) {
      const CoverCell& cell = cover[i];
      // Each block starts with no runs, so threads never share one. Layers 2, 2, 5 become the runs
      // {2, 2} and {1, 5}, length first.
      if (!block.runs.empty() && block.runs.back().layer == cell.layer) {
        ++block.runs.back().length;
      } else {
        block.runs.push_back({1, cell.layer});
      }
      // Compared as bits: the unpacked map must hold the same bytes (signed zeros too).
      const float* top = SlotTop(tops, cell.layer);
      // Without a top every cell goes to the odd list; CoverOf relies on this when it writes 0.0
      // for such runs.
      if (top == nullptr ||
          std::bit_cast<std::uint32_t>(top[i]) != std::bit_cast<std::uint32_t>(cell.height)) {
        block.odd.push_back({static_cast<std::uint32_t>(i - begin), cell});
      }
    }
    block.runs.shrink_to_fit();
    block.odd.shrink_to_fit();
  });
  // Only the copy drops its plain map. CoverOf looks at the packed one only when this pointer is
  // null.
  packed.cover.reset();
  packed.packed_cover = std::move(result);
  return packed;
}

std::shared_ptr<const GridArray<CoverCell>> CoverOf(const StructureSnapshot& snapshot) {
  if (snapshot.cover || !snapshot.packed_cover) return snapshot.cover;
  const PackedCover& packed = *snapshot.packed_cover;
  // Held during the whole unpacking, so a second reader waits and then shares the finished map
  // instead of building another.
  std::lock_guard lock(packed.mutex);
  if (auto held = packed.unpacked.lock()) return held;
  const std::size_t nodes = packed.nodes;
  std::vector<HeightArray> held;
  const std::vector<const float*> tops = TopsBySlot(snapshot, nodes, held);
  std::shared_ptr<GridArray<CoverCell>> cover = cow_detail::UnfilledArray<CoverCell>(nodes);
  CoverCell* out = cover->data();
  // The run lengths of a block add up to its node count, so the runs write every entry of the
  // unfilled array.
  ParallelFor(0, static_cast<std::int64_t>(packed.blocks.size()), [&](std::int64_t b) {
    const PackedCover::Block& block = packed.blocks[static_cast<std::size_t>(b)];
    std::size_t i = static_cast<std::size_t>(b) * packed.block_nodes;
    for (const PackedCover::Run& run : block.runs) {
      const float* top = SlotTop(tops, run.layer);
      const std::size_t stop = i + run.length;
      if (top == nullptr) {
        for (; i < stop; ++i) out[i] = CoverCell{run.layer, 0.0f};  // every one is odd
      } else {
        for (; i < stop; ++i) out[i] = CoverCell{run.layer, top[i]};
      }
    }
    const std::size_t begin = static_cast<std::size_t>(b) * packed.block_nodes;
    // Must follow the runs, since these cells replace what the runs wrote at their nodes.
    for (const PackedCover::Odd& odd : block.odd) out[begin + odd.node] = odd.cell;
  });
  // Kept as a weak reference: when the last reader lets go, the next call unpacks again.
  packed.unpacked = cover;
  return cover;
}

}  // namespace vorlen
