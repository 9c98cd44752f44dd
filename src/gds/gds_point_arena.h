#pragma once
// Where the points of a database's boundaries live.

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace vorlen {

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

}  // namespace vorlen
