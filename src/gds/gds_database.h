#pragma once
// The loaded layout: database units, and per cell its polygons and its references to
// other cells. Coordinates are database units, handed out as signed 64-bit integers
// (boundaries store them more compactly; see gds_boundary.h).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gds/gds_boundary.h"
#include "gds/gds_geometry.h"
#include "gds/gds_point_arena.h"
#include "base/large_blocks.h"

namespace vorlen {

struct GdsCell;

struct GdsSref {
  std::uint16_t strans = 0;  // only bit 15 (0x8000, reflection about x) is used
  double angle = 0.0;        // radians, rounded to single precision
  double mag = 1.0;          // rounded to single precision
  GdsPoint origin;
  std::string target_name;  // bytes up to the first NUL
  GdsCell* target = nullptr;
};

struct GdsAref {
  std::uint16_t strans = 0;
  double angle = 0.0;
  double mag = 1.0;
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  GdsPoint points[3];  // origin, displaced by all columns, displaced by all rows
  std::string target_name;
  GdsCell* target = nullptr;
};

// The boundaries of one cell: an array in large blocks (see base/large_blocks.h) that can
// also be lengthened without filling in the new entries, so that the reader can size a
// cell's list once and then fill its parts on several threads. Its own array rather than
// a std::vector: lengthening within the capacity costs nothing, where a vector visits
// every new entry (a loop that only an optimised build leaves out, and the reader
// lengthens the list to its whole capacity for each run of plain boundaries).
class GdsBoundaryList {
 public:
  using value_type = GdsBoundary;
  using size_type = std::size_t;

  GdsBoundaryList() = default;
  GdsBoundaryList(const GdsBoundaryList& other) { Append(other.begin(), other.end()); }
  GdsBoundaryList(GdsBoundaryList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GdsBoundaryList& operator=(const GdsBoundaryList& other) {
    if (this != &other) {
      clear();
      Append(other.begin(), other.end());
    }
    return *this;
  }
  GdsBoundaryList& operator=(GdsBoundaryList&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~GdsBoundaryList() { Free(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  GdsBoundary* data() { return data_; }
  const GdsBoundary* data() const { return data_; }
  GdsBoundary& operator[](std::size_t i) { return data_[i]; }
  const GdsBoundary& operator[](std::size_t i) const { return data_[i]; }
  const GdsBoundary& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("GdsBoundaryList::at");
    return data_[i];
  }
  const GdsBoundary& front() const { return data_[0]; }
  const GdsBoundary& back() const { return data_[size_ - 1]; }
  GdsBoundary* begin() { return data_; }
  GdsBoundary* end() { return data_ + size_; }
  const GdsBoundary* begin() const { return data_; }
  const GdsBoundary* end() const { return data_ + size_; }

  void push_back(const GdsBoundary& b) {
    const GdsBoundary copy = b;  // b may be an entry of this list, moved by the growth
    if (size_ == capacity_) Reallocate(Grown(size_ + 1));
    data_[size_++] = copy;
  }
  void Append(const GdsBoundary* first, const GdsBoundary* last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n == 0) return;
    if (size_ + n > capacity_) {
      // The range may lie in this list: keep where it starts across the growth.
      const bool own = first >= data_ && first < data_ + size_;
      const std::size_t offset = own ? static_cast<std::size_t>(first - data_) : 0;
      Reallocate(Grown(size_ + n));
      if (own) first = data_ + offset;
    }
    std::memmove(static_cast<void*>(data_ + size_), first, n * sizeof(GdsBoundary));
    size_ += n;
  }
  void reserve(std::size_t n) {
    if (n > capacity_) Reallocate(n);
  }
  void shrink_to_fit() {
    if (capacity_ > size_) Reallocate(size_);
  }
  void clear() { size_ = 0; }
  // Makes the list n entries long; new ones are left unset, and each must be assigned
  // before it is read.
  void ResizeUnset(std::size_t n) {
    if (n > capacity_) Reallocate(Grown(n));
    size_ = n;
  }

 private:
  static_assert(std::is_trivially_copyable_v<GdsBoundary> &&
                std::is_trivially_destructible_v<GdsBoundary>);
  // As a vector grows: at least double, so that appending one by one stays linear.
  std::size_t Grown(std::size_t needed) const { return std::max(needed, 2 * capacity_); }
  void Reallocate(std::size_t capacity) {
    GdsBoundary* data = capacity > 0 ? LargeBlockAllocator<GdsBoundary>().allocate(capacity) : nullptr;
    if (size_ > 0) std::memcpy(static_cast<void*>(data), data_, size_ * sizeof(GdsBoundary));
    Free();
    data_ = data;
    capacity_ = capacity;
  }
  void Free() {
    if (data_ != nullptr) LargeBlockAllocator<GdsBoundary>().deallocate(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }

  GdsBoundary* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct GdsCell {
  std::string name;  // bytes up to the first NUL; empty when the structure had no STRNAME
  // BOUNDARY and converted PATH elements, file order; millions in a large flat cell.
  GdsBoundaryList boundaries;
  std::vector<GdsSref> srefs;
  std::vector<GdsAref> arefs;
  GdsBox extent;
  bool extent_known = false;
  // The box of the first `boxed_boundaries` boundaries (with the origin), as the reader
  // found it on the way: the extent then need not visit millions of them again.
  GdsBox boundaries_box{0, 0, 0, 0};
  std::size_t boxed_boundaries = 0;
};

struct GdsDatabase {
  // Held by pointer so that the database stays movable; declared before the cells, so
  // it outlives every point list placed in it.
  std::unique_ptr<GdsPointArena> point_arena = std::make_unique<GdsPointArena>();
  std::uint16_t version = 0;
  double user_unit = 0.0;
  double db_unit_m = 0.0;
  double db_unit_um = 0.0;  // size of one database unit in micrometres
  // Cells are held by pointer so that references stay valid while the list grows.
  std::vector<std::unique_ptr<GdsCell>> cells;

  // The first cell whose name equals the given one, or nullptr.
  const GdsCell* FindCell(std::string_view name) const;
};

// A name's bytes as UTF-8 text for the log: bytes above 127 are taken as the Latin-1
// characters they stand for, so nothing is lost and the terminal can show them.
std::string PrintableName(std::string_view name);

}  // namespace vorlen
