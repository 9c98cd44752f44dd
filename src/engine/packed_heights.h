#pragma once
// A kept height array in a fraction of its bytes, told through other arrays the history
// keeps whole. Most of a layer's heights are another array's somewhere: a layer's bottom
// is the surface it was laid on (the tops of the layers below), an etched layer's old top
// is its new one outside the etched region and the layer below it inside, a resist's top
// is its bottom wherever no resist stayed. So an array is kept as runs of "the same as
// source s here" and the heights found in no source as they are. Compared as bits:
// unpacking gives back the same bytes (signed zeros, NaNs and all).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/grid_array.h"

namespace vorlen {

struct PackedHeights {
  static constexpr std::int32_t kLiteral = -1;  // a run whose heights are kept here
  struct Run {
    std::uint32_t length = 0;
    std::int32_t source = kLiteral;  // index in `sources`
  };
  struct Block {
    std::vector<Run> runs;
    std::vector<float> literal;  // the literal runs' heights, in order
  };
  // Held whole: they must outlive the packed array (and are never packed themselves).
  std::vector<std::shared_ptr<const GridArray<float>>> sources;
  std::size_t nodes = 0;
  std::size_t block_nodes = 0;  // every block but the last holds this many nodes
  std::vector<Block> blocks;

  // Its own bytes, the sources' not included (they are counted where they are kept).
  std::uint64_t Bytes() const;

  // The unpacked array while somebody still holds it (at first the array it was packed
  // from), so that every reader of a step gets the one object and the caches that key on
  // an array's identity keep their meshes.
  mutable std::mutex mutex;
  mutable std::weak_ptr<const GridArray<float>> unpacked;
};

// `array` packed through `sources` (arrays of its size, the likeliest first), or null when
// that would not save at least a quarter of its bytes. Sources of another size, null ones
// and `array` itself are passed over. Runs over the grid's blocks in parallel.
std::shared_ptr<const PackedHeights> PackHeights(
    const std::shared_ptr<const GridArray<float>>& array,
    const std::vector<std::shared_ptr<const GridArray<float>>>& sources);

// The array back, byte for byte; the same object as long as anybody holds it.
std::shared_ptr<const GridArray<float>> UnpackHeights(const PackedHeights& packed);
// The unpacked array if somebody holds it now, else null (nothing is unpacked).
std::shared_ptr<const GridArray<float>> HeldUnpacked(const PackedHeights& packed);

}  // namespace vorlen
