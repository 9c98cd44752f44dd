#pragma once
// Which points of the varied arguments a sweep runs: every combination (grid), or N points
// drawn uniformly within the ranges (random:N), the same points for the same seed on every
// machine. Variants are numbered from 1 in the order of the design: for a grid the first
// --vary changes slowest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/vary_option.h"

namespace vorlen {

struct SweepDesign {
  enum class Kind { kGrid, kRandom };
  Kind kind = Kind::kGrid;
  std::int32_t count = 0;  // points of a random design
};

// "grid" or "random:N" (N from 1 to kMaxVariants).
std::optional<SweepDesign> ParseSweepDesign(std::string_view text, std::string* error);
// "grid" or "random:N", as ParseSweepDesign reads it.
std::string DesignText(const SweepDesign& design);

inline constexpr std::int64_t kMaxVariants = 100000;

struct Variant {
  std::int32_t number = 0;          // from 1, the folder DIR/NNN
  std::vector<std::string> values;  // one per varied argument, in --vary order
};

// The variants of a design. A grid of more than kMaxVariants points, or two --vary of the
// same NAME.ARG, is a fault: nothing is returned and *error says why. A random design draws
// from a range uniformly between its ends and from a list one of its values.
std::optional<std::vector<Variant>> MakeVariants(const std::vector<VaryOption>& vary,
                                                 const SweepDesign& design, std::uint64_t seed,
                                                 std::string* error);

}  // namespace vorlen
