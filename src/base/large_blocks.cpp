#include "base/large_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/parallel.h"
#include "base/platform.h"

namespace vorlen {

namespace {

std::size_t RoundUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* MapLargeBlock(std::size_t bytes) {
  const std::size_t size = RoundUp(bytes);
  if (size < bytes) throw std::bad_alloc();
  void* block = MapBlock(size, kHugePage);
  if (block == nullptr) throw std::bad_alloc();
  // Only a hint: without it the block still works, in small pages.
  AdviseHugePages(block, size);
  return block;
}

void UnmapLargeBlock(void* block, std::size_t bytes) { UnmapBlock(block, RoundUp(bytes)); }

void AdviseAndTouchInParallel(void* block, std::size_t bytes) {
  auto* base = static_cast<unsigned char*>(block);
  constexpr std::uintptr_t kHuge = kHugePage;
  const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(base) + bytes) & ~(kHuge - 1);
  if (hi > lo) AdviseHugePages(reinterpret_cast<void*>(lo), hi - lo);  // a hint only
  ParallelForChunks(static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(kHugePage),
                    [&](std::int64_t begin, std::int64_t end) {
                      std::memset(base + begin, 0, static_cast<std::size_t>(end - begin));
                    });
}

}  // namespace vorlen
