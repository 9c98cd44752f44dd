#include "sweep/prefix_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>

namespace vorlen {

std::vector<ScheduledVariant> OrderBySharedPrefix(const std::vector<Variant>& variants,
                                                  const std::vector<std::int32_t>& touched,
                                                  std::int32_t step_count) {
  // The arguments in the order of their steps (stable: --vary order within one step).
  std::vector<std::size_t> by_step(touched.size());
  std::iota(by_step.begin(), by_step.end(), std::size_t{0});
  std::stable_sort(by_step.begin(), by_step.end(),
                   [&](std::size_t a, std::size_t b) { return touched[a] < touched[b]; });

  // Each value's rank is its first appearance in design order, so a grid keeps the order
  // its values were given in and equal values always sort together.
  std::vector<std::map<std::string, std::size_t>> ranks(touched.size());
  for (const Variant& variant : variants) {
    for (std::size_t i = 0; i < touched.size(); ++i) {
      ranks[i].emplace(variant.values[i], ranks[i].size());
    }
  }
  auto rank = [&](std::size_t v, std::size_t i) { return ranks[i].at(variants[v].values[i]); };

  std::vector<std::size_t> order(variants.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t i : by_step) {
      const std::size_t ra = rank(a, i);
      const std::size_t rb = rank(b, i);
      if (ra != rb) return ra < rb;
    }
    return false;
  });

  std::vector<ScheduledVariant> scheduled;
  scheduled.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    ScheduledVariant& entry = scheduled.emplace_back();
    entry.variant = order[k];
    if (k == 0) continue;
    // The steps before the first one whose arguments differ from the variant before.
    std::int32_t shared = std::max(step_count - 1, 0);
    for (std::size_t i : by_step) {
      if (variants[order[k]].values[i] != variants[order[k - 1]].values[i]) {
        shared = std::min(shared, std::max(touched[i] - 1, 0));
        break;
      }
    }
    entry.shared = shared;
  }
  PlanKeeps(scheduled);
  return scheduled;
}

// In a depth-first order the steps a variant shares with any earlier one are the fewest
// shared along the way from it; so a later variant restores a snapshot of position p's run
// exactly when its shared count is no more than every count between them, and above p's own.
void PlanKeeps(std::vector<ScheduledVariant>& order) {
  for (std::size_t p = 0; p < order.size(); ++p) {
    std::vector<std::int32_t>& keep = order[p].keep_after;
    keep.clear();
    std::int32_t running = std::numeric_limits<std::int32_t>::max();
    for (std::size_t q = p + 1; q < order.size(); ++q) {
      running = std::min(running, order[q].shared);
      if (running <= order[p].shared) break;  // later ones restore what p restored, or less
      if (order[q].shared == running &&
          (keep.empty() || keep.back() != running)) {
        keep.push_back(running);
      }
    }
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  }
}

std::vector<std::int32_t> StillNeeded(const std::vector<ScheduledVariant>& order, std::size_t at) {
  std::vector<std::int32_t> needed;
  std::int32_t running = std::numeric_limits<std::int32_t>::max();
  for (std::size_t q = at; q < order.size(); ++q) {
    running = std::min(running, order[q].shared);
    if (running == 0) break;
    if (order[q].shared == running) needed.push_back(running);
  }
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  return needed;
}

std::vector<std::vector<ScheduledVariant>> SplitIntoJobs(const std::vector<ScheduledVariant>& order,
                                                         std::int32_t jobs) {
  std::vector<std::vector<ScheduledVariant>> result;
  const std::size_t n = order.size();
  if (n == 0) return result;
  const std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), 1, n);
  // Cut c lands within half a job's size of its even place, where the first variant after
  // it shares the fewest steps (nearest the even place among equals).
  std::vector<std::size_t> cuts;
  const double size = static_cast<double>(n) / static_cast<double>(count);
  std::size_t previous = 0;
  for (std::size_t c = 1; c < count; ++c) {
    const double even = size * static_cast<double>(c);
    const std::size_t low = std::max<std::size_t>(previous + 1,
                                                  static_cast<std::size_t>(std::ceil(even - size / 2.0)));
    // Room for the jobs still to come, one variant each at least.
    const std::size_t high = std::min<std::size_t>(n - (count - c),
                                                   static_cast<std::size_t>(std::floor(even + size / 2.0)));
    std::size_t best = std::clamp<std::size_t>(static_cast<std::size_t>(std::llround(even)), low,
                                               std::max(low, high));
    for (std::size_t at = low; at <= high; ++at) {
      const auto distance = [&](std::size_t x) { return std::abs(static_cast<double>(x) - even); };
      if (order[at].shared < order[best].shared ||
          (order[at].shared == order[best].shared && distance(at) < distance(best))) {
        best = at;
      }
    }
    cuts.push_back(best);
    previous = best;
  }
  cuts.push_back(n);
  std::size_t start = 0;
  for (std::size_t end : cuts) {
    std::vector<ScheduledVariant> job(order.begin() + static_cast<std::ptrdiff_t>(start),
                                      order.begin() + static_cast<std::ptrdiff_t>(end));
    job.front().shared = 0;
    PlanKeeps(job);
    result.push_back(std::move(job));
    start = end;
  }
  return result;
}

}  // namespace vorlen
