#pragma once
// The loaded layout: database units, and per cell its polygons and its references to
// other cells. All coordinates are database units in signed 64-bit integers.

#include <cstdint>
#include <limits>
#include <memory>
#include <iterator>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

struct GdsPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const GdsPoint&) const = default;
};

// The empty box holds the 32-bit extremes the wrong way round.
struct GdsBox {
  std::int64_t min_x = std::numeric_limits<std::int32_t>::max();
  std::int64_t min_y = std::numeric_limits<std::int32_t>::max();
  std::int64_t max_x = std::numeric_limits<std::int32_t>::min();
  std::int64_t max_y = std::numeric_limits<std::int32_t>::min();
  bool operator==(const GdsBox&) const = default;
};

struct GdsCell;

// Point storage of one database: large blocks handed out front to back and returned only
// when the database goes. Millions of small point lists then cost a handful of mappings
// (in huge pages where the system allows) instead of one heap allocation each.
class GdsPointArena : public std::pmr::memory_resource {
 public:
  GdsPointArena() = default;
  GdsPointArena(const GdsPointArena&) = delete;
  GdsPointArena& operator=(const GdsPointArena&) = delete;
  ~GdsPointArena() override;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}  // all go together
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  void* MapBlock(std::size_t bytes);

  struct Block {
    void* base;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  unsigned char* next_ = nullptr;
  std::size_t left_ = 0;
};

// A point as the stream format holds it; the database keeps the points of most
// boundaries in this form, half the memory of a GdsPoint.
struct GdsPoint32 {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A read-only view of the points of one boundary, stored either as GdsPoint32 pairs or
// (for the rare converted path whose corners leave the 32-bit range) as GdsPoint.
class GdsPointList {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = GdsPoint;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = GdsPoint;

    iterator() = default;
    iterator(const void* data, bool wide, std::size_t index)
        : data_(data), wide_(wide), index_(index) {}
    GdsPoint operator*() const { return At(data_, wide_, index_); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++index_;
      return before;
    }
    difference_type operator-(const iterator& other) const {
      return static_cast<difference_type>(index_) - static_cast<difference_type>(other.index_);
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    // The view's storage itself: an iterator may outlive the view it came from.
    const void* data_ = nullptr;
    bool wide_ = false;
    std::size_t index_ = 0;
  };
  using const_iterator = iterator;
  using value_type = GdsPoint;
  using size_type = std::size_t;

  GdsPointList() = default;
  GdsPointList(const void* data, std::size_t size, bool wide)
      : data_(data), size_(size), wide_(wide) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  GdsPoint operator[](std::size_t i) const { return At(data_, wide_, i); }
  GdsPoint front() const { return (*this)[0]; }
  GdsPoint back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return {data_, wide_, 0}; }
  iterator end() const { return {data_, wide_, size_}; }

 private:
  static GdsPoint At(const void* data, bool wide, std::size_t i) {
    if (wide) return static_cast<const GdsPoint*>(data)[i];
    const GdsPoint32 p = static_cast<const GdsPoint32*>(data)[i];
    return {p.x, p.y};
  }

  const void* data_ = nullptr;
  std::size_t size_ = 0;
  bool wide_ = false;
};

// A BOUNDARY, or a PATH converted to one. Millions of them make up a large layout, so
// one takes 32 bytes: its points live in the database's arena, and the box of a boundary
// with 32-bit points is held in 32 bits too.
class GdsBoundary {
 public:
  // Stores a copy of the points in the arena, in 32 bits when they all fit.
  static GdsBoundary Make(GdsPointArena& arena, std::uint16_t layer,
                          std::span<const GdsPoint> points);
  // Takes points that are already in the arena as 32-bit pairs, with their box.
  static GdsBoundary FromStored(std::uint16_t layer, const GdsPoint32* points,
                                std::uint32_t count, const GdsPoint32& min,
                                const GdsPoint32& max);

  // As read; a BOUNDARY keeps its closing point.
  GdsPointList points() const {
    if (wide_) return {static_cast<const WideHeader*>(data_) + 1, size_, true};
    return {data_, size_, false};
  }
  // The box of the points, computed when the boundary was made.
  GdsBox box() const {
    if (wide_) return static_cast<const WideHeader*>(data_)->box;
    return {min_.x, min_.y, max_.x, max_.y};
  }

  std::uint16_t layer = 0;

 private:
  // Before the points of a wide boundary; keeps the points 16-byte aligned.
  struct alignas(16) WideHeader {
    GdsBox box;
  };

  bool wide_ = false;
  std::uint32_t size_ = 0;
  const void* data_ = nullptr;
  GdsPoint32 min_, max_;
};
static_assert(sizeof(GdsBoundary) == 32);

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

struct GdsCell {
  std::string name;  // bytes up to the first NUL; empty when the structure had no STRNAME
  std::vector<GdsBoundary> boundaries;  // BOUNDARY and converted PATH elements, file order
  std::vector<GdsSref> srefs;
  std::vector<GdsAref> arefs;
  GdsBox extent;
  bool extent_known = false;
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
