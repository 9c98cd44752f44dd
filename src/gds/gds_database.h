#pragma once
// The loaded layout: database units, and per cell its polygons and its references to
// other cells. Coordinates are database units, handed out as signed 64-bit integers
// (boundaries store them more compactly; see gds_boundary.h).

#include <cstdint>
#include <memory>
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

// The boundaries of one cell: a vector in large blocks (see base/large_blocks.h) that can
// also be lengthened without filling in the new entries, so that the reader can size a
// cell's list once and then fill its parts on several threads.
class GdsBoundaryList {
 public:
  using value_type = GdsBoundary;
  using size_type = std::size_t;

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  std::size_t capacity() const { return list_.capacity(); }
  GdsBoundary* data() { return list_.data(); }
  const GdsBoundary* data() const { return list_.data(); }
  GdsBoundary& operator[](std::size_t i) { return list_[i]; }
  const GdsBoundary& operator[](std::size_t i) const { return list_[i]; }
  const GdsBoundary& at(std::size_t i) const { return list_.at(i); }
  const GdsBoundary& front() const { return list_.front(); }
  const GdsBoundary& back() const { return list_.back(); }
  GdsBoundary* begin() { return list_.data(); }
  GdsBoundary* end() { return list_.data() + list_.size(); }
  const GdsBoundary* begin() const { return list_.data(); }
  const GdsBoundary* end() const { return list_.data() + list_.size(); }

  void push_back(const GdsBoundary& b) { list_.push_back(b); }
  void Append(const GdsBoundary* first, const GdsBoundary* last) {
    list_.insert(list_.end(), first, last);
  }
  void reserve(std::size_t n) { list_.reserve(n); }
  void shrink_to_fit() { list_.shrink_to_fit(); }
  void clear() { list_.clear(); }
  // Makes the list n entries long; new ones are left unset, and each must be assigned
  // before it is read.
  void ResizeUnset(std::size_t n) { list_.resize(n); }

 private:
  // Value-initialising an entry does nothing; only ResizeUnset asks for it.
  template <typename T>
  struct UnsetAllocator : LargeBlockAllocator<T> {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    template <typename U>
    struct rebind {
      using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) {}
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  std::vector<GdsBoundary, UnsetAllocator<GdsBoundary>> list_;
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
