#pragma once
// A kept step's cover map in a few bytes a row instead of eight a node. The map follows
// the layers almost everywhere: a node's cell names a layer and holds that layer's top
// there. So a row is kept as runs of the layer it names, and only the nodes where the
// cell's height is not that layer's top (or names no live layer) as cells of their own.
// Unpacking gives back the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/cover_cell.h"
#include "engine/grid_array.h"

namespace vorlen {

struct StructureSnapshot;

struct PackedCover {
  struct Run {
    std::uint32_t length = 0;
    std::int32_t layer = 0;
  };
  struct Odd {
    std::uint32_t node = 0;  // within its block
    CoverCell cell;
  };
  struct Block {
    std::vector<Run> runs;
    std::vector<Odd> odd;
  };
  std::size_t nodes = 0;
  std::size_t block_nodes = 0;  // every block but the last holds this many nodes
  std::vector<Block> blocks;

  // What it holds, for memory budgets.
  std::uint64_t Bytes() const;

  // The unpacked map while somebody still holds it, so that readers of one step share it.
  mutable std::mutex mutex;
  mutable std::weak_ptr<const GridArray<CoverCell>> unpacked;
};

// The snapshot with its cover map packed (a snapshot without one, or already packed, as
// it is). The layer arrays stay shared.
StructureSnapshot PackCover(const StructureSnapshot& snapshot);

// A snapshot's cover map, unpacked when it is kept packed; null when it has none.
std::shared_ptr<const GridArray<CoverCell>> CoverOf(const StructureSnapshot& snapshot);

}  // namespace vorlen
