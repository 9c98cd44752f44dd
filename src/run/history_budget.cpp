/*
 * Turns the history option into a byte limit and words its help text for the two commands that
 * share it.
 */
#include "run/history_budget.h"

#include "base/platform.h"

namespace vorlen {

std::uint64_t HistoryBudgetBytes(std::optional<std::uint64_t> megabytes) {
  // An explicit 0 stays 0, which RunHistory::SetBudget reads as no limit.
  if (megabytes) return *megabytes * 1024ull * 1024ull;
  const std::uint64_t physical = PhysicalMemoryBytes();
  // A size of 0 means unknown; a machine with 16 GiB gets 4 GiB.
  return physical > 0 ? physical / 4 : 4ull << 30;
}

const char* HistoryMemoryHelp(bool window) {
  return window ? "MB the window's history of the steps may hold (default: a quarter of the "
                  "machine's memory); beyond it only every K-th step keeps its structure (every "
                  "picture stays) and a re-run runs the steps from the nearest kept one again"
                : "MB the watch's history of the steps may hold (default: a quarter of the "
                  "machine's memory); beyond it only every K-th step is kept and a re-run "
                  "runs the steps from the nearest kept one again";
}

}  // namespace vorlen
