#pragma once
// The parallel loops of the engine and the renderer. Work is split into contiguous
// blocks by index; a loop body must write only its own indices, so results do not
// depend on the thread count.
//
// The loops run on a pool of our own. A worker that cannot be started (no memory for its
// stack, a process limit) leaves the loops with fewer threads, down to the caller's
// alone, instead of ending the process. An exception thrown by a body reaches the caller
// once every block has ended.

#include <atomic>
#include <cstdint>

namespace vorlen {

// Bounds the worker threads of every parallel loop (n < 1: all cores). A bound above
// ThreadLimit() is taken as ThreadLimit(): more threads than that only wait for each
// other, and each holds a process id and a stack.
void SetThreadCount(int n);
int ThreadCount();
// The cores this process may run on (its affinity mask, a container's cpuset), at least 1.
int UsableCores();
// The most threads a loop runs on: kThreadsPerCore times UsableCores().
inline constexpr int kThreadsPerCore = 4;
int ThreadLimit();

namespace parallel_detail {
using PartFunction = void (*)(void* context, int part, int parts);
// Calls part(context, p, parts) for every p in [0, parts) where parts is at most `wanted`:
// as many as there are threads to run them. Nested calls run on the calling thread.
void RunParts(int wanted, PartFunction part, void* context);
}  // namespace parallel_detail

// The start of block `index` when [0, total) is split into `parts` contiguous blocks of
// nearly equal size.
inline std::int64_t BlockStart(std::int64_t total, std::int64_t parts, std::int64_t index) {
  return total * index / parts;
}

// Runs body(i) for every i in [begin, end) on up to ThreadCount() threads. The range is
// cut into a few chunks per thread that the threads take in turn, so a thread that the
// system holds back (the machine may be shared) takes fewer of them instead of making the
// others wait. Which thread runs an index never changes what the body computes.
template <typename Body>
void ParallelFor(std::int64_t begin, std::int64_t end, Body&& body) {
  const std::int64_t count = end - begin;
  const std::int64_t threads = ThreadCount() < count ? ThreadCount() : count;
  if (threads <= 1) {
    for (std::int64_t i = begin; i < end; ++i) body(i);
    return;
  }
  constexpr std::int64_t kChunksPerThread = 4;
  struct Loop {
    std::int64_t begin, count, chunks;
    std::atomic<std::int64_t> next{0};
    Body* body;
  } loop{begin, count, count < threads * kChunksPerThread ? count : threads * kChunksPerThread, {},
         &body};
  parallel_detail::RunParts(
      static_cast<int>(threads),
      [](void* context, int, int) {
        Loop& l = *static_cast<Loop*>(context);
        for (std::int64_t c = l.next.fetch_add(1, std::memory_order_relaxed); c < l.chunks;
             c = l.next.fetch_add(1, std::memory_order_relaxed)) {
          const std::int64_t stop = l.begin + BlockStart(l.count, l.chunks, c + 1);
          for (std::int64_t i = l.begin + BlockStart(l.count, l.chunks, c); i < stop; ++i) {
            (*l.body)(i);
          }
        }
      },
      &loop);
}

// Runs body(begin, end) for each of `parts` contiguous blocks of [0, total), in parallel.
template <typename Body>
void ParallelForBlocks(std::int64_t total, std::int64_t parts, Body&& body) {
  ParallelFor(0, parts, [&](std::int64_t b) {
    body(BlockStart(total, parts, b), BlockStart(total, parts, b + 1));
  });
}

// Runs body(begin, end) for every range of `chunk` indices of [0, total) (the last one
// shorter), in parallel: for passes over large arrays whose cost is the same everywhere.
template <typename Body>
void ParallelForChunks(std::int64_t total, std::int64_t chunk, Body&& body) {
  ParallelFor(0, (total + chunk - 1) / chunk, [&](std::int64_t c) {
    const std::int64_t begin = c * chunk;
    body(begin, total - begin < chunk ? total : begin + chunk);
  });
}

}  // namespace vorlen
