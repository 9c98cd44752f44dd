#pragma once
// An array held copy-on-write: readers share it, a writer gets an array of its own. Once
// the array has been handed out (Share: a snapshot, a mesh cache) the next write copies
// it first, so what was handed out never changes and its pointer stays its identity.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/large_blocks.h"
#include "base/parallel.h"
#include "engine/grid_array.h"

namespace vorlen {

namespace cow_detail {

// Arrays of a grid's size are made, copied and compared by all threads: on one thread
// their page faults and bytes would be a serial part of every step.
inline constexpr std::size_t kParallelBytes = std::size_t{1} << 20;
inline constexpr std::size_t kChunkBytes = std::size_t{256} << 10;

// An array of `count` entries that are left for the caller to write, whatever they hold.
template <typename T>
std::shared_ptr<GridArray<T>> UnfilledArray(std::size_t count) {
  auto array = std::make_shared<GridArray<T>>();
  const std::size_t bytes = count * sizeof(T);
  if (bytes >= kParallelBytes && bytes < NoInitAllocator<T>::kKeptBytes) {
    array->reserve(count);
    AdviseAndTouchInParallel(array->data(), bytes);  // faults taken by all threads
  }
  // No pass over the entries: the allocator leaves them (a kept block is present already).
  array->resize(count);
  return array;
}

template <typename T>
std::shared_ptr<GridArray<T>> MakeArray(std::size_t count, const T& value) {
  auto array = UnfilledArray<T>(count);
  T* data = array->data();
  if (count * sizeof(T) < kParallelBytes) {
    std::fill(data, data + count, value);
  } else {
    ParallelForChunks(static_cast<std::int64_t>(count), kChunkBytes / sizeof(T),
                      [&](std::int64_t begin, std::int64_t end) {
                        std::fill(data + begin, data + end, value);
                      });
  }
  return array;
}

template <typename T>
std::shared_ptr<GridArray<T>> CopyArray(const GridArray<T>& from) {
  const std::size_t bytes = from.size() * sizeof(T);
  if (bytes < kParallelBytes) return std::make_shared<GridArray<T>>(from);
  auto array = UnfilledArray<T>(from.size());
  const auto* source = reinterpret_cast<const unsigned char*>(from.data());
  auto* target = reinterpret_cast<unsigned char*>(array->data());
  ParallelForChunks(static_cast<std::int64_t>(bytes), kChunkBytes,
                    [&](std::int64_t begin, std::int64_t end) {
                      std::memcpy(target + begin, source + begin, end - begin);
                    });
  return array;
}

template <typename T>
bool SameBytes(const GridArray<T>& a, const GridArray<T>& b) {
  if (a.size() != b.size()) return false;
  const std::size_t bytes = a.size() * sizeof(T);
  if (bytes == 0) return true;
  if (bytes < kParallelBytes) return std::memcmp(a.data(), b.data(), bytes) == 0;
  const auto* x = reinterpret_cast<const unsigned char*>(a.data());
  const auto* y = reinterpret_cast<const unsigned char*>(b.data());
  std::atomic<bool> differ{false};
  ParallelForChunks(static_cast<std::int64_t>(bytes), kChunkBytes,
                    [&](std::int64_t begin, std::int64_t end) {
                      if (differ.load(std::memory_order_relaxed)) return;
                      if (std::memcmp(x + begin, y + begin, end - begin) != 0)
                        differ.store(true, std::memory_order_relaxed);
                    });
  return !differ.load();
}

}  // namespace cow_detail

template <typename T>
class CowArray {
  static_assert(std::is_trivially_copyable_v<T>, "unchanged arrays are found by their bytes");

 public:
  using Array = GridArray<T>;

  CowArray() : data_(std::make_shared<Array>()) {}
  explicit CowArray(std::size_t count, const T& value = T{})
      : data_(cow_detail::MakeArray(count, value)) {}
  // A copy shares the array; either side's next write copies it.
  CowArray(const CowArray& other) : data_(other.data_) { other.published_ = published_ = true; }
  CowArray& operator=(const CowArray& other) {
    if (this != &other) {
      data_ = other.data_;
      origin_.reset();
      other.published_ = published_ = true;
      touched_ = true;
    }
    return *this;
  }

  const Array& get() const { return *data_; }
  operator const Array&() const { return *data_; }  // NOLINT: reads as the array it is
  operator std::span<const T>() const { return *data_; }  // NOLINT
  // A plain vector copy, for code that compares or keeps the heights as such (tests).
  explicit operator std::vector<T>() const { return {data_->begin(), data_->end()}; }
  const T& operator[](std::size_t i) const { return (*data_)[i]; }
  const T* data() const { return data_->data(); }
  std::size_t size() const { return data_->size(); }
  bool empty() const { return data_->empty(); }
  typename Array::const_iterator begin() const { return data_->begin(); }
  typename Array::const_iterator end() const { return data_->end(); }
  // Equal values, whether or not they are one object.
  friend bool operator==(const CowArray& a, const CowArray& b) { return a.get() == b.get(); }
  friend bool operator==(const CowArray& a, const Array& b) { return a.get() == b; }
  friend bool operator==(const CowArray& a, const std::vector<T>& b) { return a.get() == b; }

  // The array to write into: a copy when the current one has been handed out. Take it
  // once before a loop (never inside a parallel loop: a first call may copy).
  Array& Mutable() {
    touched_ = true;
    if (published_ || data_.use_count() > 1) {
      if (!origin_) origin_ = data_;  // what the step started from, for Reshare
      data_ = cow_detail::CopyArray(*data_);
      published_ = false;
    }
    return *data_;
  }

  // The array as it is now; a later write leaves it alone.
  std::shared_ptr<const Array> Share() const {
    published_ = true;
    return data_;
  }
  // Takes an array that was handed out (a restored snapshot's) as the current one.
  void Adopt(std::shared_ptr<const Array> array) {
    data_ = std::const_pointer_cast<Array>(std::move(array));
    origin_.reset();
    published_ = true;
    touched_ = true;
  }

  // Whether the array may have changed since the last call: it was made, taken for
  // writing or replaced since. Lets a step's end skip what no step wrote.
  bool TakeTouched() { return std::exchange(touched_, false); }

  // Ends a step: when the array written since the last Reshare holds the same bytes as
  // the one it was copied from, that one becomes current again, so an array a step asked
  // to write but left as it was stays one object across snapshots. True when it did.
  bool Reshare() {
    if (!origin_) return false;
    const bool same = cow_detail::SameBytes(*origin_, *data_);
    if (same) {
      data_ = std::move(origin_);
      published_ = true;
    }
    origin_.reset();
    return same;
  }

 private:
  std::shared_ptr<Array> data_;
  std::shared_ptr<Array> origin_;
  mutable bool published_ = false;
  bool touched_ = true;
};

}  // namespace vorlen
