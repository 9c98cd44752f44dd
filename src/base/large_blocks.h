#pragma once
// Memory for large tables (a layout's points and boundary lists, the engine's scratch
// arrays): mapped in blocks that start on a huge-page boundary and ask for huge pages, so
// that hundreds of megabytes cost a few hundred page faults instead of tens of thousands,
// and the translation cache covers far more of them.

#include <cstddef>

namespace vorlen {

// Huge pages are 2 MB here; large blocks are a multiple of them.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A block of at least `bytes` (rounded up to whole huge pages); throws std::bad_alloc.
void* MapLargeBlock(std::size_t bytes);
// Gives back a block of MapLargeBlock, with the size asked for.
void UnmapLargeBlock(void* block, std::size_t bytes);

// A standard allocator that takes large arrays from MapLargeBlock and small ones from
// the heap.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  // Below this a list stays on the heap: mapping has a fixed cost.
  static constexpr std::size_t kThreshold = 2 * kHugePage;

  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(MapLargeBlock(bytes));
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) {
      ::operator delete(p);
    } else {
      UnmapLargeBlock(p, bytes);
    }
  }
  template <typename U>
  bool operator==(const LargeBlockAllocator<U>&) const {
    return true;
  }
};

}  // namespace vorlen
