#include "base/large_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/parallel.h"

namespace vorlen {
namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;

bool AllZero(const void* block, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(block);
  return std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; });
}

// A limit of 24 MB keeps the blocks of these tests small; each starts with an empty pool.
class KeptBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    limit_ = SetKeptBlockLimit(0);
    SetKeptBlockLimit(kLimit);
  }
  static void EmptyPool() { SetKeptBlockLimit(SetKeptBlockLimit(0)); }
  void TearDown() override {
    SetThreadCount(0);
    SetKeptBlockLimit(limit_);
  }
  static constexpr std::size_t kLimit = 24 * kMB;
  std::size_t limit_ = 0;
};

// Which request a block given back answers: the same size and up to twice the size asked
// for, never a larger request nor one for less than half of it. A kept block asked for
// zeroed comes zeroed, whatever was written into it.
TEST_F(KeptBlocks, AGivenBlockAnswersTheRequestsItFits) {
  struct Case {
    const char* name;
    std::size_t given, asked;
    bool reused;
  };
  const Case cases[] = {
      {"same size", 4 * kMB, 4 * kMB, true},
      {"a little less", 4 * kMB, 3 * kMB + 123, true},
      {"half", 8 * kMB, 4 * kMB, true},
      {"less than half", 8 * kMB, 2 * kMB, false},
      {"more", 4 * kMB, 6 * kMB, false},
      // Below 16 MB a block ends on a 64 KB boundary, not on a whole huge page.
      {"more than a small block holds", 1200 * 1024, 2 * kMB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyPool();
    void* block = TakeBlock(c.given, BlockFill::kZeroed);
    ASSERT_TRUE(AllZero(block, c.given));
    std::memset(block, 0x5a, c.given);
    GiveBlock(block);
    void* again = TakeBlock(c.asked, BlockFill::kZeroed);
    EXPECT_EQ(again == block, c.reused);
    EXPECT_TRUE(AllZero(again, c.asked));
    GiveBlock(again);
  }
}

TEST_F(KeptBlocks, FreshBlocksArePresentAndZeroedOnEveryThreadCount) {
  for (const int threads : {1, 3, 16}) {
    SetThreadCount(threads);
    // Odd sizes: the last huge page is partly outside the request.
    const std::size_t bytes = 7 * kMB + 4095;
    void* block = TakeBlock(bytes, BlockFill::kAnyBytes);
    EXPECT_TRUE(AllZero(block, bytes)) << threads << " threads";
    GiveBlock(block);
  }
}

// The pool keeps at most its limit, dropping the oldest blocks first, and never keeps a
// block of more than a third of it.
TEST_F(KeptBlocks, ThePoolKeepsABoundedAmountAndDropsTheOldestFirst) {
  const std::size_t size = 4 * kMB;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < kLimit / size + 2; ++i) {
    blocks.push_back(TakeBlock(size, BlockFill::kAnyBytes));
  }
  for (void* b : blocks) GiveBlock(b);
  EXPECT_EQ(KeptBlockBytes(), kLimit);
  // The two given first are gone; the others answer the next requests.
  for (std::size_t i = 0; i < kLimit / size; ++i) {
    void* again = TakeBlock(size, BlockFill::kAnyBytes);
    EXPECT_NE(std::find(blocks.begin() + 2, blocks.end(), again), blocks.end());
  }
  EXPECT_EQ(KeptBlockBytes(), 0u);
  void* fresh = TakeBlock(size, BlockFill::kAnyBytes);
  EXPECT_EQ(KeptBlockBytes(), 0u);
  GiveBlock(fresh);

  void* table = TakeBlock(kLimit / 3 + kMB, BlockFill::kAnyBytes);
  GiveBlock(table);
  EXPECT_EQ(KeptBlockBytes(), size);
}

// Steps drop and make arrays on any thread; blocks taken at once are distinct.
TEST_F(KeptBlocks, ThreadsTakeAndGiveAtOnce) {
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 20; ++round) {
        auto* a = static_cast<std::uint32_t*>(TakeBlock(3 * kMB, BlockFill::kZeroed));
        auto* b = static_cast<std::uint32_t*>(TakeBlock(5 * kMB, BlockFill::kAnyBytes));
        a[round] = static_cast<std::uint32_t>(t);
        b[round] = static_cast<std::uint32_t>(t);
        // Another thread holding the same block would have written its own number.
        if (a[round] != t || b[round] != t || a[round + 1] != 0) std::abort();
        GiveBlock(b);
        GiveBlock(a);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(KeptBlockBytes(), kLimit);
}

}  // namespace
}  // namespace vorlen
