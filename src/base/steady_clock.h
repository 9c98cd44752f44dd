#pragma once
// Timings of the log ("Completed in {:.3f} s") use elapsed wall time: a processor clock
// would add up the CPU time of every worker thread.

#include <chrono>

namespace vorlen {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<double>(ms.count()) / 1000.0;
}

// The same without the cut to whole milliseconds, for timings finer than the log's.
inline double ElapsedSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vorlen
