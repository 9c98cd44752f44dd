/*
 * Chooses how the points of a boundary are stored and moves stored points between arenas. Make
 * takes the box of the points first, since the box decides the form: rectangle inside the object,
 * 32-bit points, or 64-bit points. The latter two lie in one arena block behind their box, so
 * CopiedTo can duplicate a block byte for byte.
 */
#include "gds/gds_boundary.h"

#include <cstring>
#include <limits>
#include <new>

#include "gds/gds_point_arena.h"

namespace vorlen {

GdsBoundary GdsBoundary::Make(GdsPointArena& arena, std::uint16_t layer,
                              std::span<const GdsPoint> points) {
  GdsBox box;
  for (const GdsPoint& p : points) {
    if (p.x < box.min_x) box.min_x = p.x;
    if (p.x > box.max_x) box.max_x = p.x;
    if (p.y < box.min_y) box.min_y = p.y;
    if (p.y > box.max_y) box.max_y = p.y;
  }
  // The box alone decides, so a single x of 2147483648 sends all points, even a rectangle's, to
  // the 64-bit form.
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  // The empty box is already in 32-bit range.
  if (box.min_x >= lo && box.min_y >= lo && box.max_x <= hi && box.max_y <= hi) {
    const auto count = static_cast<std::uint32_t>(points.size());
    const GdsPoint32 min{static_cast<std::int32_t>(box.min_x), static_cast<std::int32_t>(box.min_y)};
    const GdsPoint32 max{static_cast<std::int32_t>(box.max_x), static_cast<std::int32_t>(box.max_y)};
    // For (0,0), (0,5), (10,5), (10,0), (0,0) the result is 4: first corner 0, plus 4 for
    // clockwise. Nothing is then taken from the arena.
    if (count == 5) {
      if (const int corners = RectangleCorners(points.data(), max); corners >= 0)
        return Rectangle(layer, static_cast<std::uint8_t>(corners), min, max);
    }
    GdsPoint32* stored = AllocateNarrow(arena, count);
    for (std::size_t i = 0; i < count; ++i)
      stored[i] = {static_cast<std::int32_t>(points[i].x), static_cast<std::int32_t>(points[i].y)};
    return FromStored(layer, stored, count, min, max);
  }
  void* block = arena.allocate(sizeof(WideHeader) + points.size() * sizeof(GdsPoint),
                               alignof(WideHeader));
  auto* header = new (block) WideHeader{box};
  // The header's size is a multiple of its 16-byte alignment, so the points can follow directly;
  // points() relies on this same layout.
  auto* stored = reinterpret_cast<GdsPoint*>(header + 1);
  for (std::size_t i = 0; i < points.size(); ++i) new (stored + i) GdsPoint(points[i]);
  GdsBoundary b;
  b.layer = layer;
  b.set_form(GdsPointStorage::Form::kWide);
  b.size_ = static_cast<std::uint32_t>(points.size());
  b.data_ = header;
  return b;
}

GdsPoint32* GdsBoundary::AllocateNarrow(GdsPointArena& arena, std::uint32_t count) {
  auto* block = static_cast<GdsPoint32*>(
      arena.allocate((std::size_t{count} + kNarrowHeader) * sizeof(GdsPoint32), alignof(GdsPoint32)));
  // Skips the two box entries, which stay unset until FromStored steps back and fills them.
  return block + kNarrowHeader;
}

GdsBoundary GdsBoundary::CopiedTo(GdsPointArena& arena) const {
  // Carries over layer, datatype, size and form; only the pointer needs replacing, and the source
  // arena must still be alive.
  GdsBoundary b = *this;
  switch (form()) {
    case GdsPointStorage::Form::kNarrow: {
      const std::size_t bytes = (std::size_t{size_} + kNarrowHeader) * sizeof(GdsPoint32);
      void* block = arena.allocate(bytes, alignof(GdsPoint32));
      std::memcpy(block, data_, bytes);
      b.data_ = block;
      break;
    }
    case GdsPointStorage::Form::kWide: {
      const std::size_t bytes = sizeof(WideHeader) + std::size_t{size_} * sizeof(GdsPoint);
      void* block = arena.allocate(bytes, alignof(WideHeader));
      std::memcpy(block, data_, bytes);
      b.data_ = block;
      break;
    }
    case GdsPointStorage::Form::kRectangle:
      break;
  }
  return b;
}

}  // namespace vorlen
