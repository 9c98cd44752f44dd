#pragma once
// The parallel loops of the engine and the renderer. Work is split into contiguous
// blocks by index; a loop body must write only its own indices, so results do not
// depend on the thread count.

#include <cstdint>

namespace vorlen {

// Bounds the worker threads of every parallel loop (n < 1: all cores).
void SetThreadCount(int n);
int ThreadCount();

// Runs body(i) for every i in [begin, end), statically split over ThreadCount() threads.
template <typename Body>
void ParallelFor(std::int64_t begin, std::int64_t end, Body&& body) {
  const int threads = ThreadCount();
  if (threads <= 1 || end - begin < 2) {
    for (std::int64_t i = begin; i < end; ++i) body(i);
    return;
  }
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::int64_t i = begin; i < end; ++i) body(i);
}

// The start of block `index` when [0, total) is split into `parts` contiguous blocks of
// nearly equal size.
inline std::int64_t BlockStart(std::int64_t total, std::int64_t parts, std::int64_t index) {
  return total * index / parts;
}

// Runs body(begin, end) for each of `parts` contiguous blocks of [0, total), in parallel.
template <typename Body>
void ParallelForBlocks(std::int64_t total, std::int64_t parts, Body&& body) {
  ParallelFor(0, parts, [&](std::int64_t b) {
    body(BlockStart(total, parts, b), BlockStart(total, parts, b + 1));
  });
}

}  // namespace vorlen
