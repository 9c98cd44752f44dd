#pragma once
// Most of a large layout is plain boundaries: BOUNDARY, LAYER, an optional DATATYPE, XY
// with at least one point, ENDEL, and nothing else. Such records can neither fail nor
// log, so the reader takes one (or a run of them) in one step, with exactly the result
// of taking the records one by one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "gds/gds_boundary.h"
#include "gds/gds_record_rules.h"
#include "gds/gds_records.h"

namespace vorlen {

// The longest plain boundary: BOUNDARY, LAYER, DATATYPE, XY of the longest record, ENDEL.
inline constexpr std::size_t kMaxPlainBoundary = 4 + 6 + 6 + 65535 + 4;

// The length of the plain boundary at the front of `bytes`, with at least one point, or 0
// when the records there are any other (or are cut off). *xy_at is then the offset of
// its XY record.
inline std::size_t PlainBoundaryLength(std::span<const unsigned char> bytes,
                                       std::size_t* xy_at = nullptr) {
  // Record headers compared as whole words: length, record type and data type at once.
  constexpr auto header = [](std::uint16_t length, std::uint8_t type, std::uint8_t data_type) {
    return (std::uint32_t{length} << 16) | (std::uint32_t{type} << 8) | data_type;
  };
  const unsigned char* p = bytes.data();
  const std::size_t n = bytes.size();
  auto word = [p](std::size_t at) { return GdsRecord::LoadU32(p + at); };
  if (n < 20 || word(0) != header(4, kGdsBoundary, 0) || word(4) != header(6, kGdsLayer, 2))
    return 0;
  const std::size_t at = word(10) == header(6, kGdsDataType, 2) ? 16 : 10;
  if (at + 4 > n) return 0;
  const std::uint32_t xy = word(at);
  if ((xy & 0xFFFF) != ((std::uint32_t{kGdsXy} << 8) | 3)) return 0;
  const std::size_t xy_length = xy >> 16;
  if (xy_length < 12 || (xy_length - 4) % 8 != 0) return 0;
  const std::size_t end_element = at + xy_length;
  if (end_element + 4 > n || word(end_element) != header(4, kGdsEndEl, 0)) return 0;
  if (xy_at != nullptr) *xy_at = at;
  return end_element + 4;
}

// The boundary of an XY body of `count` >= 1 points, and in *box its box (what
// GdsBoundary::box() gives, handed back so that it need not be read from the boundary
// again). allocate(count) gives room for the points of one that is not a rectangle
// (GdsBoundary::AllocateNarrow or the like).
template <typename Allocate>
[[gnu::always_inline]] inline GdsBoundary DecodeBoundaryXy(std::uint16_t layer,
                                                           const unsigned char* body,
                                                           std::size_t count, Allocate&& allocate,
                                                           GdsBox* box) {
  auto point = [body](std::size_t i) {
    return GdsPoint32{static_cast<std::int32_t>(GdsRecord::LoadU32(body + 8 * i)),
                      static_cast<std::int32_t>(GdsRecord::LoadU32(body + 8 * i + 4))};
  };
  if (count == 5) {
    // Most likely a rectangle: its five points are decoded with a fixed count, so that
    // they stay in registers, and stored only if they are something else.
    GdsPoint32 five[5];
    for (std::size_t i = 0; i < 5; ++i) five[i] = point(i);
    GdsPoint32 min = five[0], max = five[0];
    for (std::size_t i = 1; i < 5; ++i) {
      min = {std::min(min.x, five[i].x), std::min(min.y, five[i].y)};
      max = {std::max(max.x, five[i].x), std::max(max.y, five[i].y)};
    }
    *box = {min.x, min.y, max.x, max.y};
    const int corners = GdsBoundary::RectangleCorners(five, max);
    if (corners >= 0)
      return GdsBoundary::Rectangle(layer, static_cast<std::uint8_t>(corners), min, max);
    GdsPoint32* out = allocate(5);
    std::copy(five, five + 5, out);
    return GdsBoundary::FromStored(layer, out, 5, min, max);
  }
  GdsPoint32* out = allocate(static_cast<std::uint32_t>(count));
  std::int32_t min_x = std::numeric_limits<std::int32_t>::max(), min_y = min_x;
  std::int32_t max_x = std::numeric_limits<std::int32_t>::min(), max_y = max_x;
  for (std::size_t i = 0; i < count; ++i) {
    const GdsPoint32 p = point(i);
    out[i] = p;
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  *box = {min_x, min_y, max_x, max_y};
  return GdsBoundary::FromStored(layer, out, static_cast<std::uint32_t>(count), {min_x, min_y},
                                 {max_x, max_y});
}

// Whether a boundary's box has no width or no height (the reader warns of those).
inline bool IsZeroSize(const GdsBox& box) {
  return box.min_x == box.max_x || box.min_y == box.max_y;
}

// Decodes the plain boundaries at the front of `bytes`, at most max_count of them, into
// out[0], out[1], ...; stops at the first records that are not one (or are cut off).
// Their boxes are added to *box, and zero_size(corner) is called for each zero-size one
// in order. Returns how many were decoded and the bytes they took.
struct PlainBoundaries {
  std::size_t count = 0;
  std::size_t bytes = 0;
};
template <typename Allocate, typename ZeroSize>
PlainBoundaries DecodePlainBoundaries(std::span<const unsigned char> bytes, std::size_t max_count,
                                      GdsBoundary* out, GdsBox* box, Allocate&& allocate,
                                      ZeroSize&& zero_size) {
  std::size_t at = 0, i = 0;
  GdsBox all = *box;  // kept in registers, not read back from memory the loop writes
  for (; i < max_count; ++i) {
    std::size_t xy_at = 0;
    const std::size_t length = PlainBoundaryLength(bytes.subspan(at), &xy_at);
    if (length == 0) break;
    const unsigned char* element = bytes.data() + at;
    const std::size_t xy_length = GdsRecord::LoadU16(element + xy_at);
    GdsBox b;
    // Made in place: a boundary made elsewhere and copied in is read back as wider
    // words than it was written in, which stalls the loop on every boundary.
    ::new (static_cast<void*>(out + i)) GdsBoundary(DecodeBoundaryXy(
        GdsRecord::LoadU16(element + 8), element + xy_at + 4, (xy_length - 4) / 8, allocate, &b));
    // The DATATYPE record, when there is one, stands between LAYER and XY.
    out[i].datatype = xy_at == 16 ? GdsRecord::LoadU16(element + 14) : std::uint16_t{0};
    all.min_x = std::min(all.min_x, b.min_x);
    all.min_y = std::min(all.min_y, b.min_y);
    all.max_x = std::max(all.max_x, b.max_x);
    all.max_y = std::max(all.max_y, b.max_y);
    if (IsZeroSize(b)) zero_size(GdsPoint{b.min_x, b.min_y});
    at += length;
  }
  *box = all;
  return {i, at};
}

}  // namespace vorlen
