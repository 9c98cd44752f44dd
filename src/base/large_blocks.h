#pragma once
// Memory for large tables (a layout's points and boundary lists, the engine's scratch
// arrays): mapped in blocks that start on a huge-page boundary and ask for huge pages, so
// that hundreds of megabytes cost a few hundred page faults instead of tens of thousands,
// and the translation cache covers far more of them.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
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

// Blocks kept for reuse. Every step of a large grid makes arrays of the same few sizes
// and drops as many: mapping each afresh costs a page fault and a cleared page per 2 MB
// (a fifth of a run's time here), and unmapping one stops every thread of the process for
// the address translation flush. A block given back is kept for the next request it fits
// (at most twice the bytes asked for), up to KeptBlockLimit() bytes in all (the oldest go
// first), each of at most a third of that.
enum class BlockFill {
  kAnyBytes,  // whatever the block held (the caller writes every byte it reads)
  kZeroed,
};
inline constexpr std::size_t kKeptBlockBytes = std::size_t{192} << 20;  // the usual limit
// A block of at least `bytes`, its pages present (fresh ones faulted in by all threads);
// throws std::bad_alloc.
void* TakeBlock(std::size_t bytes, BlockFill fill);
// Gives back a block of TakeBlock.
void GiveBlock(void* block);
// The bytes of the blocks kept now (for tests and benchmarks).
std::size_t KeptBlockBytes();
// Sets the limit of the kept bytes (tests); returns the one before.
std::size_t SetKeptBlockLimit(std::size_t bytes);
std::size_t KeptBlockLimit();

// An array of T whose entries hold no particular values, freed by KeptArrayDeleter: large
// ones are kept blocks (TakeBlock), small ones are on the heap.
template <typename T>
struct KeptArrayDeleter {
  static constexpr std::size_t kThreshold = kHugePage;
  std::size_t bytes = 0;
  void operator()(T* p) const {
    if (bytes >= kThreshold) {
      GiveBlock(p);
    } else {
      ::operator delete(p);
    }
  }
};
template <typename T>
using KeptArray = std::unique_ptr<T[], KeptArrayDeleter<T>>;
template <typename T>
KeptArray<T> MakeKeptArray(std::size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  if (count > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
  const std::size_t bytes = count * sizeof(T);
  void* p = bytes >= KeptArrayDeleter<T>::kThreshold ? TakeBlock(bytes, BlockFill::kAnyBytes)
                                                     : ::operator new(bytes);
  return KeptArray<T>(static_cast<T*>(p), KeptArrayDeleter<T>{bytes});
}

// Zeroes bytes whose pages are present, in parallel.
void ZeroInParallel(void* block, std::size_t bytes);

// Asks for huge pages over the whole huge pages inside [block, block + bytes) and touches
// the bytes (zeroes them) in parallel, so that the page faults of a large table are taken
// by all threads.
void AdviseAndTouchInParallel(void* block, std::size_t bytes);

// Gives a vector `size` zeroed entries in fresh memory (or a kept block), first touched in
// parallel on huge pages where the system offers them: at 192 MB the page faults, not the
// arithmetic, dominate building the offset table.
template <typename T, typename Allocator>
void ResizeLarge(std::vector<T, Allocator>& table, std::size_t size) {
  static_assert(std::is_trivially_copyable_v<T>, "raw bytes are written before the resize");
  table.clear();
  table.shrink_to_fit();
  table.reserve(size);
  if constexpr (requires { Allocator::kKeptBytes; }) {
    // An allocator of kept blocks (TakeBlock) hands out pages that are present already.
    if (size * sizeof(T) >= Allocator::kKeptBytes) {
      ZeroInParallel(table.data(), size * sizeof(T));
      table.resize(size);
      return;
    }
  }
  AdviseAndTouchInParallel(table.data(), size * sizeof(T));
  table.resize(size);
}

// A scratch array of `count` entries, zeroed unless asked otherwise. Large ones lie on huge pages whose faults are
// taken by all threads at once, before the loops that fill the array: a loop that writes
// interleaved slices of every page (blocks of columns, say) would otherwise fault each page
// from many threads, which then queue on the page table's lock.
// Large ones are kept blocks (TakeBlock).
template <typename T>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T>, "entries are raw bytes");

 public:
  explicit ScratchArray(std::size_t count, BlockFill fill = BlockFill::kZeroed) : count_(count) {
    if (count * sizeof(T) >= LargeBlockAllocator<T>::kThreshold) {
      data_ = static_cast<T*>(TakeBlock(count * sizeof(T), fill));
    } else {
      data_ = static_cast<T*>(::operator new(count * sizeof(T)));
      std::fill(data_, data_ + count, T{});
    }
  }
  ~ScratchArray() {
    if (count_ * sizeof(T) >= LargeBlockAllocator<T>::kThreshold) {
      GiveBlock(data_);
    } else {
      ::operator delete(data_);
    }
  }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return count_; }

 private:
  std::size_t count_;
  T* data_ = nullptr;
};

}  // namespace vorlen
