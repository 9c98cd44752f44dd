#pragma once
// Most of a large layout is plain boundaries (BOUNDARY, LAYER, an optional DATATYPE, XY,
// ENDEL): records that can neither fail nor log. The reader hands runs of them to worker
// threads as batches while it walks on through the stream, and takes the results back in
// file order, so the database is the same as when they are read one by one.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "gds/gds_boundary.h"
#include "gds/gds_record_rules.h"
#include "gds/gds_records.h"

namespace vorlen {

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

// The boundary of an XY body of `count` >= 1 points. allocate(count) gives room for the
// points of one that is not a rectangle (GdsBoundary::AllocateNarrow or the like).
template <typename Allocate>
GdsBoundary DecodeBoundaryXy(std::uint16_t layer, const unsigned char* body, std::size_t count,
                             Allocate&& allocate) {
  // Five points go into a scratch array first, as they may be a rectangle; others in
  // place into their storage.
  GdsPoint32 five[5];
  GdsPoint32* out = count == 5 ? five : allocate(static_cast<std::uint32_t>(count));
  const unsigned char* p = body;
  std::int32_t min_x = std::numeric_limits<std::int32_t>::max(), min_y = min_x;
  std::int32_t max_x = std::numeric_limits<std::int32_t>::min(), max_y = max_x;
  for (std::size_t i = 0; i < count; ++i, p += 8) {
    const auto x = static_cast<std::int32_t>(GdsRecord::LoadU32(p));
    const auto y = static_cast<std::int32_t>(GdsRecord::LoadU32(p + 4));
    out[i] = {x, y};
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  const GdsPoint32 min{min_x, min_y}, max{max_x, max_y};
  if (count == 5) {
    const int corners = GdsBoundary::RectangleCorners(five, min, max);
    if (corners >= 0) return GdsBoundary::Rectangle(layer, static_cast<std::uint8_t>(corners), min, max);
    out = allocate(5);
    std::copy(five, five + 5, out);
  }
  return GdsBoundary::FromStored(layer, out, static_cast<std::uint32_t>(count), min, max);
}

// Whether a boundary's box has no width or no height (the reader warns of those).
inline bool IsZeroSize(const GdsBox& box) {
  return box.min_x == box.max_x || box.min_y == box.max_y;
}

struct BoundaryBatch {
  // Input: `count` plain boundaries, back to back.
  std::span<const unsigned char> bytes;
  std::size_t count = 0;
  std::vector<unsigned char> copy;  // holds the bytes when the reader's buffer moves on
  std::size_t stream_offset = 0;    // of the first byte
  // Memory the results will be copied into, made present by the worker beforehand: the
  // thread that copies them then does not wait for fresh pages to be cleared.
  std::span<GdsBoundary> destination;
  // Output, in file order. The points of boundaries that are not rectangles stay in
  // `points` until the reader moves them into the database's arena, unless in_arena.
  std::vector<GdsBoundary> boundaries;
  std::vector<GdsPoint> zero_size;  // box corners of zero-size boundaries
  GdsBox box;                       // of all the boundaries; empty for none
  bool in_arena = false;
  bool done = false;  // guarded by the queue's mutex while the batch is queued

  // Room for `count` points and their box, as GdsBoundary::AllocateNarrow gives it.
  GdsPoint32* AllocatePoints(std::uint32_t count);
  // Empties the batch for another run, keeping the room of its lists.
  void Clear();
  // Whether any boundary's points are here (else all are rectangles).
  bool HoldsPoints() const { return !point_blocks_.empty(); }

 private:
  // Blocks of a few hundred points: most boundaries are rectangles and need none.
  std::vector<std::unique_ptr<GdsPoint32[]>> point_blocks_;
  GdsPoint32* next_ = nullptr;
  std::size_t left_ = 0;
};

// Decodes a batch's bytes into its output.
void DecodeBoundaryBatch(BoundaryBatch& batch);

// Worker threads that decode batches in any order. Started with at least one worker; a
// batch is waited for before its results are read.
class BoundaryBatchWorkers {
 public:
  explicit BoundaryBatchWorkers(int workers);
  // Finishes the queued batches, then joins.
  ~BoundaryBatchWorkers();
  BoundaryBatchWorkers(const BoundaryBatchWorkers&) = delete;
  BoundaryBatchWorkers& operator=(const BoundaryBatchWorkers&) = delete;

  int count() const { return static_cast<int>(threads_.size()); }
  void Submit(BoundaryBatch& batch);
  bool Done(const BoundaryBatch& batch);
  // Returns once the batch is decoded, decoding queued ones meanwhile.
  void Wait(const BoundaryBatch& batch);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<BoundaryBatch*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vorlen
