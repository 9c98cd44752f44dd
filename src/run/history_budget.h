#pragma once
// What a history of the steps may hold: the command line's watch and the window take the
// same budget, --history-memory MB, or a quarter of the machine's memory.

#include <cstdint>
#include <optional>

namespace vorlen {

// megabytes (from --history-memory) in bytes; without it a quarter of the machine's memory,
// 4 GB when that is unknown.
std::uint64_t HistoryBudgetBytes(std::optional<std::uint64_t> megabytes = std::nullopt);

// The option's help text, for the command whose history it bounds ("the watch's", "the
// window's").
const char* HistoryMemoryHelp(bool window);

}  // namespace vorlen
