#pragma once
// Memory for large tables (a layout's points and boundary lists, the engine's scratch
// arrays): mapped in blocks that start on a huge-page boundary and ask for huge pages, so
// that hundreds of megabytes cost a few hundred page faults instead of tens of thousands,
// and the translation cache covers far more of them.

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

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

// An array of T in large blocks (LargeBlockAllocator), for scratch arrays of the steps.
template <typename T>
using LargeArray = std::vector<T, LargeBlockAllocator<T>>;

// Asks for huge pages over the whole huge pages inside [block, block + bytes) and touches
// the bytes (zeroes them) in parallel, so that the page faults of a large table are taken
// by all threads.
void AdviseAndTouchInParallel(void* block, std::size_t bytes);

// Gives an ordinary vector `size` zeroed entries in fresh memory, first touched in parallel
// on huge pages where the system offers them: at 192 MB the page faults, not the
// arithmetic, dominate building the offset table.
template <typename T, typename Allocator>
void ResizeLarge(std::vector<T, Allocator>& table, std::size_t size) {
  static_assert(std::is_trivially_copyable_v<T>, "raw bytes are written before the resize");
  table.clear();
  table.shrink_to_fit();
  table.reserve(size);
  AdviseAndTouchInParallel(table.data(), size * sizeof(T));
  table.resize(size);
}

// A scratch array of `count` zeroed entries. Large ones lie on huge pages whose faults are
// taken by all threads at once, before the loops that fill the array: a loop that writes
// interleaved slices of every page (blocks of columns, say) would otherwise fault each page
// from many threads, which then queue on the page table's lock.
template <typename T>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T>, "entries are raw bytes");

 public:
  explicit ScratchArray(std::size_t count) : count_(count), data_(allocator_.allocate(count)) {
    if (count * sizeof(T) >= LargeBlockAllocator<T>::kThreshold) {
      AdviseAndTouchInParallel(data_, count * sizeof(T));
    } else {
      std::fill(data_, data_ + count, T{});
    }
  }
  ~ScratchArray() { allocator_.deallocate(data_, count_); }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return count_; }

 private:
  [[no_unique_address]] LargeBlockAllocator<T> allocator_;
  std::size_t count_;
  T* data_;
};

}  // namespace vorlen
