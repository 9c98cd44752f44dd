#pragma once
// The arrays of a grid's size (heights, the cover map, the offset table). Their allocator
// leaves new entries uninitialised, so that an array of millions of nodes is made without a pass over it on
// one thread: whoever makes one writes every entry, in parallel where it is large
// (MakeGridArray). resize(n, value) and assign still fill as usual.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/large_blocks.h"

namespace vorlen {

template <typename T>
struct NoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <typename U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}  // NOLINT: rebinding

  // Arrays of a grid's size are kept blocks (TakeBlock): the steps drop and make arrays of
  // the same sizes all the time, and a kept block is present already. From 1 MB on (a
  // block is whole huge pages, so it wastes at most half).
  // Under AddressSanitizer they stay on the heap, whose bounds it checks.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::size_t kKeptBytes = std::size_t(-1);
#else
  static constexpr std::size_t kKeptBytes = kHugePage / 2;
#endif
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kKeptBytes) return std::allocator<T>::allocate(n);
    return static_cast<T*>(TakeBlock(n * sizeof(T), BlockFill::kAnyBytes));
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kKeptBytes) {
      std::allocator<T>::deallocate(p, n);
    } else {
      GiveBlock(p);
    }
  }

  // Leave the bytes as they are instead of zeroing them. The entries held here (floats,
  // cover cells) are plain aggregates of trivially copyable members, whose objects the
  // allocation itself provides; a cell's member defaults would otherwise be written one by
  // one on the thread that sizes the array.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U> &&
                    std::is_aggregate_v<U>) &&
                  !std::is_arithmetic_v<U>) {
      ::new (static_cast<void*>(p)) U;
    }
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using GridArray = std::vector<T, NoInitAllocator<T>>;

// Equal entries, against a plain vector (found by argument lookup through the allocator).
template <typename T>
bool operator==(const GridArray<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace vorlen
