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

}  // namespace vorlen
