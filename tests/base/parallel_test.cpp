#include "base/parallel.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif  // !_WIN32

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorlen {
namespace {

class ParallelTest : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadCount(0); }
};

TEST_F(ParallelTest, EveryIndexRunsOnceForAnyThreadCountAndLength) {
  for (int threads : {1, 2, 3, 7, 64}) {
    for (std::int64_t length : {0, 1, 2, 5, 1000}) {
      SetThreadCount(threads);
      std::vector<int> hits(static_cast<std::size_t>(length), 0);
      ParallelFor(0, length, [&](std::int64_t i) { hits[i] += 1; });
      for (int h : hits) ASSERT_EQ(h, 1) << threads << " threads, " << length << " indices";
    }
  }
}

// `--threads 100000` started threads until the machine ran out of process ids.
TEST_F(ParallelTest, ABoundFarAboveTheCoresIsCappedAtFourThreadsPerCore) {
  ASSERT_GE(UsableCores(), 1);
  for (int asked : {ThreadLimit() + 1, 100000, 1 << 30}) {
    SetThreadCount(asked);
    ASSERT_EQ(ThreadCount(), kThreadsPerCore * UsableCores()) << asked;
  }
  std::mutex mutex;
  std::set<std::thread::id> ran_on;
  ParallelFor(0, 100000, [&](std::int64_t) {
    std::lock_guard lock(mutex);
    ran_on.insert(std::this_thread::get_id());
  });
  EXPECT_LE(static_cast<int>(ran_on.size()), ThreadLimit());
  SetThreadCount(3);
  EXPECT_EQ(ThreadCount(), std::min(3, ThreadLimit()));
}

TEST_F(ParallelTest, BlocksCoverTheRangeContiguously) {
  SetThreadCount(4);
  std::vector<std::int64_t> owner(103, -1);
  ParallelForBlocks(103, 9, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) owner[i] = begin;
  });
  for (std::int64_t b = 0; b < 9; ++b) {
    for (std::int64_t i = BlockStart(103, 9, b); i < BlockStart(103, 9, b + 1); ++i) {
      ASSERT_EQ(owner[i], BlockStart(103, 9, b)) << i;
    }
  }
}

TEST_F(ParallelTest, ALoopInsideALoopBodyRunsOnItsThread) {
  SetThreadCount(4);
  std::vector<int> hits(40 * 30, 0);
  ParallelFor(0, 40, [&](std::int64_t row) {
    ParallelFor(0, 30, [&](std::int64_t column) { hits[row * 30 + column] += 1; });
  });
  for (int h : hits) ASSERT_EQ(h, 1);
}

// With OpenMP a throwing body ended the process; now the step that ran the loop fails.
TEST_F(ParallelTest, AnExceptionOfABodyReachesTheCallerAndThePoolGoesOn) {
  SetThreadCount(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(ParallelFor(0, 100,
                           [&](std::int64_t i) {
                             ++ran;
                             if (i == 60) throw std::runtime_error("no memory");
                           }),
               std::runtime_error);
  EXPECT_GE(ran.load(), 1);
  std::vector<int> hits(100, 0);
  ParallelFor(0, 100, [&](std::int64_t i) { hits[i] += 1; });
  for (int h : hits) ASSERT_EQ(h, 1);
}

#ifndef _WIN32
// Under an address-space limit with room for a few 8 MB thread stacks beyond what the
// process holds now, asks for 200 threads. Exits 0 when every index ran once.
[[noreturn]] void LoopUnderAddressLimit() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (40u << 20);
  const rlimit r{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &r) != 0) std::exit(2);
  SetThreadCount(200);
  std::vector<int> hits(100000, 0);
  ParallelFor(0, 100000, [&](std::int64_t i) { hits[i] += 1; });
  for (int h : hits) {
    if (h != 1) std::exit(1);
  }
  std::exit(0);
}
#endif  // !_WIN32

// Workers whose stacks do not fit are never started, and the loop still runs every index
// (before, the thread runtime ended the process with "Thread creation failed").
TEST_F(ParallelTest, ThreadsThatCannotStartLeaveFewerThreads) {
#if defined(_WIN32)
  GTEST_SKIP() << "the address-space limit (RLIMIT_AS) is POSIX's";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit cannot be combined with a sanitizer's shadow memory";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no workers yet
#ifndef _WIN32
  EXPECT_EXIT(LoopUnderAddressLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace vorlen
