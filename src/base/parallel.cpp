#include "base/parallel.h"

#include <atomic>
#include <thread>

namespace vorlen {

namespace {
std::atomic<int> g_threads{0};
}

void SetThreadCount(int n) { g_threads = n; }

int ThreadCount() {
  const int n = g_threads.load();
  if (n >= 1) return n;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

}  // namespace vorlen
