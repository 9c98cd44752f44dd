#pragma once
// One BOUNDARY of a cell, or a PATH converted to one. A large layout holds millions of
// them, so each takes 24 bytes: an axis-parallel rectangle (most of any layout) is kept
// as its box and the order of its corners, other points live in the database's arena
// as 32-bit pairs, and only a converted path whose corners leave the 32-bit range needs
// 64-bit points.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "gds/gds_geometry.h"

namespace vorlen {

class GdsPointArena;

// Where the points of one boundary are, and in which form.
struct GdsPointStorage {
  enum class Form : std::uint8_t { kNarrow, kWide, kRectangle };
  const void* data = nullptr;  // GdsPoint32 or GdsPoint array; none for a rectangle
  Form form = Form::kNarrow;
  std::uint8_t corners = 0;  // rectangle: see GdsBoundary::RectangleCorners
  GdsPoint32 min, max;       // rectangle: its box

  GdsPoint At(std::size_t i) const {
    switch (form) {
      case Form::kNarrow: {
        const GdsPoint32 p = static_cast<const GdsPoint32*>(data)[i];
        return {p.x, p.y};
      }
      case Form::kWide:
        return static_cast<const GdsPoint*>(data)[i];
      case Form::kRectangle:
      default: {
        // Corner k of 0..3 runs counter-clockwise from (min x, min y).
        const unsigned step = (corners & 4) != 0 ? 3u : 1u;
        const unsigned k = (corners + step * static_cast<unsigned>(i)) & 3u;
        return {(k == 1 || k == 2) ? max.x : min.x, k >= 2 ? max.y : min.y};
      }
    }
  }
};

// A read-only view of the points of one boundary. It and its iterators stay valid while
// the database does.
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
    iterator(const GdsPointStorage& storage, std::size_t index)
        : storage_(storage), index_(index) {}
    GdsPoint operator*() const { return storage_.At(index_); }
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
    GdsPointStorage storage_;
    std::size_t index_ = 0;
  };
  using const_iterator = iterator;
  using value_type = GdsPoint;
  using size_type = std::size_t;

  GdsPointList() = default;
  GdsPointList(const GdsPointStorage& storage, std::size_t size)
      : storage_(storage), size_(size) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  GdsPoint operator[](std::size_t i) const { return storage_.At(i); }
  GdsPoint front() const { return storage_.At(0); }
  GdsPoint back() const { return storage_.At(size_ - 1); }
  iterator begin() const { return {storage_, 0}; }
  iterator end() const { return {storage_, size_}; }

 private:
  GdsPointStorage storage_;
  std::size_t size_ = 0;
};

class GdsBoundary {
 public:
  // Stores the points (a copy in the arena, unless they are a rectangle).
  static GdsBoundary Make(GdsPointArena& arena, std::uint16_t layer,
                          std::span<const GdsPoint> points);
  // Room in the arena for `count` 32-bit points and their box: the caller fills in the
  // points and hands them to FromStored.
  static GdsPoint32* AllocateNarrow(GdsPointArena& arena, std::uint32_t count);
  // The bytes of `count` 32-bit points and their box, for storage a caller hands out
  // itself (aligned as GdsPoint32); NarrowPointsIn gives where in such a block the
  // points go, for FromStored.
  static constexpr std::size_t NarrowBytes(std::uint32_t count) {
    return (std::size_t{count} + kNarrowHeader) * sizeof(GdsPoint32);
  }
  static GdsPoint32* NarrowPointsIn(void* block) {
    return static_cast<GdsPoint32*>(block) + kNarrowHeader;
  }
  // Takes points of AllocateNarrow (or NarrowPointsIn), with their box.
  static GdsBoundary FromStored(std::uint16_t layer, GdsPoint32* points, std::uint32_t count,
                                const GdsPoint32& min, const GdsPoint32& max);
  // A closed rectangle of five points; `corners` as RectangleCorners gave it.
  static GdsBoundary Rectangle(std::uint16_t layer, std::uint8_t corners, const GdsPoint32& min,
                               const GdsPoint32& max);
  // Whether five points are a closed, axis-parallel rectangle of non-zero size, its four
  // corners in turn: then the corner of the first point (0..3, counter-clockwise from
  // (min x, min y)) plus 4 if they run clockwise; else -1. `max` holds the greatest
  // coordinates of the points.
  template <typename Point>
  static int RectangleCorners(const Point points[5], const GdsPoint32& max);

  // The same boundary with its points copied into `arena` (a rectangle holds none).
  GdsBoundary CopiedTo(GdsPointArena& arena) const;

  // As read; a BOUNDARY keeps its closing point.
  GdsPointList points() const;
  // The box of the points, computed when the boundary was made.
  GdsBox box() const;

  std::uint16_t layer = 0;
  std::uint16_t datatype = 0;  // of the DATATYPE record; 0 without one

 private:
  // In the arena, before the points: the box. A narrow box is two GdsPoint32 (min, max);
  // a wide one a GdsBox, which keeps the 64-bit points after it 16-byte aligned.
  static constexpr std::size_t kNarrowHeader = 2;
  struct alignas(16) WideHeader {
    GdsBox box;
  };
  struct Corners {  // trivial, to share the union
    std::int32_t min_x, min_y, max_x, max_y;
  };

  // Packed beside the layer and datatype, so that a boundary stays 24 bytes: a boundary
  // of one XY record has at most 8191 points, a converted path about twice as many.
  std::uint32_t size_ : 27 = 0;
  std::uint32_t form_bits_ : 2 = 0;  // a GdsPointStorage::Form
  std::uint32_t corners_ : 3 = 0;
  GdsPointStorage::Form form() const { return static_cast<GdsPointStorage::Form>(form_bits_); }
  void set_form(GdsPointStorage::Form form) { form_bits_ = static_cast<std::uint32_t>(form); }
  union {
    Corners rectangle_;             // a rectangle's box
    const void* data_ = nullptr;    // the others: their header in the arena
  };
};
static_assert(sizeof(GdsBoundary) == 24);

inline GdsPointList GdsBoundary::points() const {
  if (size_ == 0) return {};  // nothing stored yet: data_ may be null
  GdsPointStorage s;
  s.form = form();
  switch (form()) {
    case GdsPointStorage::Form::kNarrow:
      s.data = static_cast<const GdsPoint32*>(data_) + kNarrowHeader;
      break;
    case GdsPointStorage::Form::kWide:
      s.data = static_cast<const WideHeader*>(data_) + 1;
      break;
    case GdsPointStorage::Form::kRectangle:
      s.corners = static_cast<std::uint8_t>(corners_);
      s.min = {rectangle_.min_x, rectangle_.min_y};
      s.max = {rectangle_.max_x, rectangle_.max_y};
      break;
  }
  return {s, size_};
}

inline GdsBox GdsBoundary::box() const {
  switch (form()) {
    case GdsPointStorage::Form::kNarrow: {
      const auto* corners = static_cast<const GdsPoint32*>(data_);
      return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    }
    case GdsPointStorage::Form::kWide:
      return static_cast<const WideHeader*>(data_)->box;
    case GdsPointStorage::Form::kRectangle:
    default:
      return {rectangle_.min_x, rectangle_.min_y, rectangle_.max_x, rectangle_.max_y};
  }
}

inline GdsBoundary GdsBoundary::FromStored(std::uint16_t layer, GdsPoint32* points,
                                           std::uint32_t count, const GdsPoint32& min,
                                           const GdsPoint32& max) {
  GdsPoint32* header = points - kNarrowHeader;
  header[0] = min;
  header[1] = max;
  GdsBoundary b;
  b.layer = layer;
  b.size_ = count;
  b.data_ = header;
  return b;
}

inline GdsBoundary GdsBoundary::Rectangle(std::uint16_t layer, std::uint8_t corners,
                                          const GdsPoint32& min, const GdsPoint32& max) {
  GdsBoundary b;
  b.layer = layer;
  b.set_form(GdsPointStorage::Form::kRectangle);
  b.corners_ = corners;
  b.size_ = 5;
  b.rectangle_ = {min.x, min.y, max.x, max.y};
  return b;
}

template <typename Point>
[[gnu::always_inline]] inline int GdsBoundary::RectangleCorners(const Point points[5],
                                                                const GdsPoint32& max) {
  // Four distinct corners in turn are a closed path whose edges run along x and y in
  // turn, starting either way; that is all compared at once, without branches, as most
  // boundaries of a layout are rectangles.
  const Point& p0 = points[0];
  const Point& p1 = points[1];
  const Point& p2 = points[2];
  const Point& p3 = points[3];
  const bool closed = (points[4].x == p0.x) & (points[4].y == p0.y);
  const bool along_x_first = (p1.y == p0.y) & (p1.x != p0.x) & (p2.x == p1.x) & (p2.y != p1.y) &
                             (p3.y == p2.y) & (p3.x == p0.x);
  const bool along_y_first = (p1.x == p0.x) & (p1.y != p0.y) & (p2.y == p1.y) & (p2.x != p1.x) &
                             (p3.x == p2.x) & (p3.y == p0.y);
  if (!(closed & (along_x_first | along_y_first))) return -1;
  // (min, min) 0, (max, min) 1, (max, max) 2, (min, max) 3.
  auto corner = [&](const Point& p) {
    return (p.x == max.x ? 1u : 0u) ^ (p.y == max.y ? 3u : 0u);
  };
  const unsigned k0 = corner(p0);
  return static_cast<int>(k0 | (((corner(p1) - k0) & 3u) == 3u ? 4u : 0u));
}

}  // namespace vorlen
