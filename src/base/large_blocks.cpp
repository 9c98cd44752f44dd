#include "base/large_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/platform.h"

namespace vorlen {

namespace {

std::size_t RoundUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* MapLargeBlock(std::size_t bytes) {
  const std::size_t size = RoundUp(bytes);
  if (size < bytes) throw std::bad_alloc();
  void* block = MapBlock(size, kHugePage);
  if (block == nullptr) throw std::bad_alloc();
  // Only a hint: without it the block still works, in small pages.
  AdviseHugePages(block, size);
  return block;
}

void UnmapLargeBlock(void* block, std::size_t bytes) { UnmapBlock(block, RoundUp(bytes)); }

namespace {

// Clears [block, block + bytes) in chunks of `chunk` bytes on all threads.
void ZeroInChunks(void* block, std::size_t bytes, std::size_t chunk) {
  auto* base = static_cast<unsigned char*>(block);
  ParallelForChunks(static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(chunk),
                    [&](std::int64_t begin, std::int64_t end) {
                      std::memset(base + begin, 0, static_cast<std::size_t>(end - begin));
                    });
}

// Present pages are cleared in chunks small enough to share a 2 MB array out; fresh ones
// one huge page per chunk, so that no two threads fault the same page.
constexpr std::size_t kPresentChunk = std::size_t{256} << 10;

class BlockPool {
 public:
  static BlockPool& Get() {
    static BlockPool& pool = *new BlockPool;  // never destroyed: blocks may come back at exit
    return pool;
  }

  void* Take(std::size_t bytes, BlockFill fill) {
    const std::size_t wanted = BlockSize(bytes);
    if (wanted < bytes) throw std::bad_alloc();
    void* block = nullptr;
    std::size_t size = 0;
    {
      std::lock_guard lock(mutex_);
      auto best = kept_.end();
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->size >= wanted && it->size / 2 <= wanted &&
            (best == kept_.end() || it->size < best->size)) {
          best = it;
        }
      }
      if (best != kept_.end()) {
        block = best->block;
        size = best->size;
        kept_bytes_ -= size;
        kept_.erase(best);
        lent_.push_back({block, size});
      }
    }
    if (block != nullptr) {
      if (fill == BlockFill::kZeroed) ZeroInChunks(block, bytes, kPresentChunk);
      return block;
    }
    block = MapBlock(wanted, kHugePage);
    if (block == nullptr) throw std::bad_alloc();
    // Only a hint, over the whole huge pages of the block.
    if (wanted >= kHugePage) AdviseHugePages(block, wanted / kHugePage * kHugePage);
    try {
      std::lock_guard lock(mutex_);
      lent_.push_back({block, wanted});
    } catch (...) {
      UnmapBlock(block, wanted);
      throw;
    }
    ZeroInChunks(block, wanted, kHugePage);  // its first touch, by all threads
    return block;
  }

  void Give(void* block) {
    std::vector<Entry> dropped;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(lent_.begin(), lent_.end(),
                                   [block](const Entry& e) { return e.block == block; });
      if (it == lent_.end()) std::abort();  // not a block of TakeBlock: the heap is broken
      const Entry entry = *it;
      *it = lent_.back();
      lent_.pop_back();
      if (entry.size > limit_ / 3) {  // a table made once, not a step's array
        dropped.push_back(entry);
      } else {
        kept_.push_back(entry);
        kept_bytes_ += entry.size;
      }
      Trim(dropped);
    }
    Unmap(dropped);
  }

  std::size_t SetLimit(std::size_t bytes) {
    std::vector<Entry> dropped;
    std::size_t before;
    {
      std::lock_guard lock(mutex_);
      before = std::exchange(limit_, bytes);
      Trim(dropped);
    }
    Unmap(dropped);
    return before;
  }

  std::size_t Limit() {
    std::lock_guard lock(mutex_);
    return limit_;
  }

  std::size_t KeptBytes() {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
  }

 private:
  struct Entry {
    void* block;
    std::size_t size;
  };
  // Drops the oldest kept blocks until the rest are within the limit. Called with mutex_.
  void Trim(std::vector<Entry>& dropped) {
    while (kept_bytes_ > limit_ && !kept_.empty()) {
      dropped.push_back(kept_.front());
      kept_bytes_ -= kept_.front().size;
      kept_.erase(kept_.begin());
    }
  }
  static void Unmap(const std::vector<Entry>& blocks) {
    for (const Entry& e : blocks) UnmapBlock(e.block, e.size);
  }
  // Whole huge pages from 16 MB on; smaller blocks end on a 64 KB boundary (the coarsest
  // the systems map), so that an array of 1.2 MB does not hold a whole 2 MB page and one
  // of 4.1 MB not 6 MB: their last part lies in small pages.
  static std::size_t BlockSize(std::size_t bytes) {
    constexpr std::size_t kSmall = std::size_t{64} << 10;
    if (bytes >= 8 * kHugePage) return RoundUp(bytes);
    return (std::max<std::size_t>(bytes, 1) + kSmall - 1) / kSmall * kSmall;
  }
  std::mutex mutex_;
  std::vector<Entry> lent_;
  std::vector<Entry> kept_;  // oldest first
  std::size_t kept_bytes_ = 0;
  std::size_t limit_ = kKeptBlockBytes;
};

}  // namespace

void ZeroInParallel(void* block, std::size_t bytes) { ZeroInChunks(block, bytes, kPresentChunk); }

void* TakeBlock(std::size_t bytes, BlockFill fill) { return BlockPool::Get().Take(bytes, fill); }

void GiveBlock(void* block) { BlockPool::Get().Give(block); }

std::size_t KeptBlockBytes() { return BlockPool::Get().KeptBytes(); }

std::size_t SetKeptBlockLimit(std::size_t bytes) { return BlockPool::Get().SetLimit(bytes); }

std::size_t KeptBlockLimit() { return BlockPool::Get().Limit(); }

void AdviseAndTouchInParallel(void* block, std::size_t bytes) {
  auto* base = static_cast<unsigned char*>(block);
  constexpr std::uintptr_t kHuge = kHugePage;
  const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(base) + bytes) & ~(kHuge - 1);
  if (hi > lo) AdviseHugePages(reinterpret_cast<void*>(lo), hi - lo);  // a hint only
  ParallelForChunks(static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(kHugePage),
                    [&](std::int64_t begin, std::int64_t end) {
                      std::memset(base + begin, 0, static_cast<std::size_t>(end - begin));
                    });
}

}  // namespace vorlen
