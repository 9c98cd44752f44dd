#pragma once
// An array held copy-on-write: readers share it, a writer gets an array of its own. Once
// the array has been handed out (Share: a snapshot, a mesh cache) the next write copies
// it first, so what was handed out never changes and its pointer stays its identity.

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlen {

template <typename T>
class CowArray {
  static_assert(std::is_trivially_copyable_v<T>, "unchanged arrays are found by their bytes");

 public:
  using Array = std::vector<T>;

  CowArray() : data_(std::make_shared<Array>()) {}
  explicit CowArray(std::size_t count, const T& value = T{})
      : data_(std::make_shared<Array>(count, value)) {}
  // A copy shares the array; either side's next write copies it.
  CowArray(const CowArray& other) : data_(other.data_) { other.published_ = published_ = true; }
  CowArray& operator=(const CowArray& other) {
    if (this != &other) {
      data_ = other.data_;
      origin_.reset();
      other.published_ = published_ = true;
    }
    return *this;
  }

  const Array& get() const { return *data_; }
  operator const Array&() const { return *data_; }  // NOLINT: reads as the array it is
  operator std::span<const T>() const { return *data_; }  // NOLINT
  const T& operator[](std::size_t i) const { return (*data_)[i]; }
  const T* data() const { return data_->data(); }
  std::size_t size() const { return data_->size(); }
  bool empty() const { return data_->empty(); }
  typename Array::const_iterator begin() const { return data_->begin(); }
  typename Array::const_iterator end() const { return data_->end(); }
  // Equal values, whether or not they are one object.
  friend bool operator==(const CowArray& a, const CowArray& b) { return a.get() == b.get(); }
  friend bool operator==(const CowArray& a, const Array& b) { return a.get() == b; }

  // The array to write into: a copy when the current one has been handed out. Take it
  // once before a loop (never inside a parallel loop: a first call may copy).
  Array& Mutable() {
    if (published_ || data_.use_count() > 1) {
      if (!origin_) origin_ = data_;  // what the step started from, for Reshare
      data_ = std::make_shared<Array>(*data_);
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
  }

  // Ends a step: when the array written since the last Reshare holds the same bytes as
  // the one it was copied from, that one becomes current again, so an array a step asked
  // to write but left as it was stays one object across snapshots. True when it did.
  bool Reshare() {
    if (!origin_) return false;
    const bool same = origin_->size() == data_->size() &&
                      (data_->empty() ||
                       std::memcmp(origin_->data(), data_->data(), data_->size() * sizeof(T)) == 0);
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
};

}  // namespace vorlen
