#pragma once
// The order a sweep runs its variants in, so that those sharing their first K steps follow
// each other, and what each needs from the ones before it. A variant runs from the snapshot
// after the last step it shares with the variant before it; that snapshot was taken while
// an earlier variant ran and is kept exactly as long as a later variant restores it.
//
// Steps are counted as the pictures count them (the substrate is step 1). A varied argument
// "touches" the step whose line it changes, or 0 for settings, location and gds, on which
// every step depends.

#include <cstdint>
#include <vector>

#include "sweep/sweep_design.h"

namespace vorlen {

struct ScheduledVariant {
  std::size_t variant = 0;  // index into the design's variants
  // Steps restored from a kept snapshot: 0 runs the setup and every step; K runs steps
  // K + 1 on from the snapshot after step K.
  std::int32_t shared = 0;
  // Steps after which this variant's snapshot is kept for later variants (ascending).
  std::vector<std::int32_t> keep_after;
};

// Orders the variants by the values of their arguments taken in the order of the steps they
// touch (a depth-first walk of the tree of shared prefixes), so each shares with the one
// before it the most steps any earlier variant offers. `touched[i]` is the step --vary i
// touches; `step_count` the process's steps. Two variants that differ in nothing share every
// step but the last, which runs again.
std::vector<ScheduledVariant> OrderBySharedPrefix(const std::vector<Variant>& variants,
                                                  const std::vector<std::int32_t>& touched,
                                                  std::int32_t step_count);

// The steps whose snapshots, among those kept before position `at` of the order runs, a
// variant at `at` or later still restores (ascending). Everything else may be let go.
std::vector<std::int32_t> StillNeeded(const std::vector<ScheduledVariant>& order, std::size_t at);

// Cuts the order into at most `jobs` runs of consecutive variants of about equal size, each
// cut placed where the variants after it share the fewest steps with those before it. The
// first variant of each job runs from the setup; the keeps are made again for each job.
std::vector<std::vector<ScheduledVariant>> SplitIntoJobs(const std::vector<ScheduledVariant>& order,
                                                         std::int32_t jobs);

// The keep lists of an order whose `shared` values are final (used after a cut).
void PlanKeeps(std::vector<ScheduledVariant>& order);

}  // namespace vorlen
