#include "base/large_blocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/parallel.h"

namespace vorlen {

namespace {

std::size_t RoundUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* MapLargeBlock(std::size_t bytes) {
  const std::size_t size = RoundUp(bytes);
  if (size < bytes) throw std::bad_alloc();
  // One extra huge page of address space lets the block start on a huge-page boundary;
  // the untouched ends are given back at once.
  const std::size_t mapped = size + kHugePage;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + size;
  if (start + mapped > tail) munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  void* block = reinterpret_cast<void*>(aligned);
  // Only a hint: without it the block still works, in small pages.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void UnmapLargeBlock(void* block, std::size_t bytes) { munmap(block, RoundUp(bytes)); }

void AdviseAndTouchInParallel(void* block, std::size_t bytes) {
  auto* base = static_cast<unsigned char*>(block);
  constexpr std::uintptr_t kHuge = kHugePage;
  const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(base) + bytes) & ~(kHuge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // a hint only
  ParallelForChunks(static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(kHugePage),
                    [&](std::int64_t begin, std::int64_t end) {
                      std::memset(base + begin, 0, static_cast<std::size_t>(end - begin));
                    });
}

}  // namespace vorlen
