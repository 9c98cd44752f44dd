#include "gds/gds_database.h"

#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <new>

namespace vorlen {

namespace {

// Huge pages are 2 MB here; a block is a multiple of them and starts on one.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kArenaBlock = 16 * kHugePage;

}  // namespace

GdsPointArena::~GdsPointArena() {
  for (const Block& b : blocks_) munmap(b.base, b.size);
}

void* GdsPointArena::MapBlock(std::size_t bytes) {
  // One extra huge page of address space lets the block start on a huge-page boundary;
  // the untouched ends are given back at once.
  const std::size_t mapped = bytes + kHugePage;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + bytes;
  if (start + mapped > tail) munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  void* block = reinterpret_cast<void*>(aligned);
  blocks_.push_back({block, bytes});
  // Only a hint: without it the block still works, in small pages.
  madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void* GdsPointArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  // Alignments are powers of two.
  const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(next_)) & (alignment - 1);
  if (next_ == nullptr || pad + bytes > left_) {
    if (bytes > kArenaBlock / 4) {
      // A very large list gets a block of its own, so the open block is not wasted.
      const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
      return MapBlock(size);
    }
    next_ = static_cast<unsigned char*>(MapBlock(kArenaBlock));
    left_ = kArenaBlock;
    return do_allocate(bytes, alignment);
  }
  void* result = next_ + pad;
  next_ += pad + bytes;
  left_ -= pad + bytes;
  return result;
}

GdsBoundary GdsBoundary::Make(GdsPointArena& arena, std::uint16_t layer,
                              std::span<const GdsPoint> points) {
  GdsBox box;
  for (const GdsPoint& p : points) {
    if (p.x < box.min_x) box.min_x = p.x;
    if (p.x > box.max_x) box.max_x = p.x;
    if (p.y < box.min_y) box.min_y = p.y;
    if (p.y > box.max_y) box.max_y = p.y;
  }
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  GdsBoundary b;
  b.layer = layer;
  b.size_ = static_cast<std::uint32_t>(points.size());
  // The empty box is already in 32-bit range.
  if (box.min_x >= lo && box.min_y >= lo && box.max_x <= hi && box.max_y <= hi) {
    auto* stored = static_cast<GdsPoint32*>(
        arena.allocate(points.size() * sizeof(GdsPoint32), alignof(GdsPoint32)));
    for (std::size_t i = 0; i < points.size(); ++i)
      stored[i] = {static_cast<std::int32_t>(points[i].x), static_cast<std::int32_t>(points[i].y)};
    b.data_ = stored;
    b.min_ = {static_cast<std::int32_t>(box.min_x), static_cast<std::int32_t>(box.min_y)};
    b.max_ = {static_cast<std::int32_t>(box.max_x), static_cast<std::int32_t>(box.max_y)};
  } else {
    void* block = arena.allocate(sizeof(WideHeader) + points.size() * sizeof(GdsPoint),
                                 alignof(WideHeader));
    auto* header = new (block) WideHeader{box};
    auto* stored = reinterpret_cast<GdsPoint*>(header + 1);
    for (std::size_t i = 0; i < points.size(); ++i) new (stored + i) GdsPoint(points[i]);
    b.wide_ = true;
    b.data_ = header;
  }
  return b;
}

GdsBoundary GdsBoundary::FromStored(std::uint16_t layer, const GdsPoint32* points,
                                    std::uint32_t count, const GdsPoint32& min,
                                    const GdsPoint32& max) {
  GdsBoundary b;
  b.layer = layer;
  b.size_ = count;
  b.data_ = points;
  b.min_ = min;
  b.max_ = max;
  return b;
}

const GdsCell* GdsDatabase::FindCell(std::string_view name) const {
  for (const auto& cell : cells) {
    if (cell->name == name) return cell.get();
  }
  return nullptr;
}

std::string PrintableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace vorlen
