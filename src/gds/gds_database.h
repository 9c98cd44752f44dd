#pragma once
// The loaded layout: database units, and per cell its polygons and its references to
// other cells. All coordinates are database units in signed 64-bit integers.

#include <cstdint>
#include <limits>
#include <memory>
#include <memory_resource>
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

struct GdsBoundary {
  std::uint16_t layer = 0;
  // As read; a BOUNDARY keeps its closing point. The reader places the points in its
  // database's arena, so they live exactly as long as that database.
  std::pmr::vector<GdsPoint> points;
  GdsBox box;                    // computed after the last record
};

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
