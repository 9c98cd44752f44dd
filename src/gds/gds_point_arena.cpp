#include "gds/gds_point_arena.h"

#include <cstdint>

#include "base/large_blocks.h"

namespace vorlen {

namespace {

constexpr std::size_t kArenaBlock = 16 * kHugePage;

}  // namespace

GdsPointArena::~GdsPointArena() {
  for (const Block& b : blocks_) UnmapLargeBlock(b.base, b.size);
}

void* GdsPointArena::MapBlock(std::size_t bytes) {
  void* block = MapLargeBlock(bytes);
  blocks_.push_back({block, bytes});
  return block;
}

void* GdsPointArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  // Alignments are powers of two.
  const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(next_)) & (alignment - 1);
  if (next_ == nullptr || pad + bytes > left_) {
    if (bytes > kArenaBlock / 4) {
      // A very large list gets a block of its own, so the open block is not wasted.
      return MapBlock(bytes);
    }
    next_ = static_cast<unsigned char*>(MapBlock(kArenaBlock));
    left_ = kArenaBlock;
    return do_allocate(bytes, alignment);
  }
  void* result = next_ + pad;
  next_ += pad + bytes;
  left_ -= pad + bytes;
  return result;
}

}  // namespace vorlen
