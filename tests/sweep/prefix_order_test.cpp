/*
 * Checks that an ordering of sweep variants lets each one resume from the longest run of process
 * steps it has in common with an earlier one. No process is run: CheckOrder replays an order
 * against a map of kept snapshots, where Identity stands for a structure and CommonSteps measures
 * sharing by brute force, apart from the code under test. The tests build variants from option
 * texts, order them, and compare the result with that replay or with values worked out by hand.
 * The last test also splits an order into jobs and replays each one by itself.
 */
#include "sweep/prefix_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace vorlen {
namespace {

// What a variant's structure after step s depends on: the values of the arguments that
// touch step s or an earlier one (0 touches everything).
std::vector<std::string> Identity(const Variant& v, const std::vector<std::int32_t>& touched,
                                  std::int32_t s) {
  // "*" hides an argument whose step is still to come. With touched {9, 3} and values {"1", "4"},
  // step 5 gives {"*", "4"}: the depth of step 9 cannot matter yet.
  std::vector<std::string> id;
  for (std::size_t i = 0; i < touched.size(); ++i) id.push_back(touched[i] <= s ? v.values[i] : "*");
  return id;
}

// Stops at the first step where the identities differ, and before step_count in any case, so even
// two equal variants share step_count - 1 steps and the last step is always run. A differing
// argument that touches step 0 gives 0.
std::int32_t CommonSteps(const Variant& a, const Variant& b, const std::vector<std::int32_t>& touched,
                         std::int32_t step_count) {
  std::int32_t s = 0;
  while (s + 1 < step_count && Identity(a, touched, s + 1) == Identity(b, touched, s + 1)) ++s;
  return s;
}

// Runs an order as the sweep does, with snapshots reduced to what they depend on: every
// restore must find the snapshot of its own prefix, and nothing is kept that no later
// variant restores.
void CheckOrder(const std::vector<Variant>& variants, const std::vector<ScheduledVariant>& order,
                const std::vector<std::int32_t>& touched, std::int32_t step_count) {
  // Keyed by step number, so there is one snapshot per step and a later one replaces it.
  std::map<std::int32_t, std::vector<std::string>> kept;
  std::set<std::size_t> seen;
  for (std::size_t p = 0; p < order.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "position " << p);
    const ScheduledVariant& entry = order[p];
    ASSERT_TRUE(seen.insert(entry.variant).second);
    const Variant& v = variants[entry.variant];
    if (p == 0) {
      EXPECT_EQ(entry.shared, 0);
    }
    // The most any earlier variant offers.
    std::int32_t best = 0;
    // Looks at all earlier variants, not just the previous one, since a kept snapshot may come
    // from further back.
    for (std::size_t q = 0; q < p; ++q) {
      best = std::max(best, CommonSteps(variants[order[q].variant], v, touched, step_count));
    }
    if (p > 0) {
      EXPECT_EQ(entry.shared, best);
    }

    // Pruning comes before the restore, so the steps needed at p must include p's own shared step.
    // The list must be sorted for the binary searches.
    const auto needed = StillNeeded(order, p);
    for (auto it = kept.begin(); it != kept.end();) {
      it = std::binary_search(needed.begin(), needed.end(), it->first) ? std::next(it) : kept.erase(it);
    }
    for (std::int32_t step : needed) EXPECT_TRUE(kept.count(step)) << "step " << step << " was let go";
    if (entry.shared > 0) {
      ASSERT_TRUE(kept.count(entry.shared)) << "no snapshot after step " << entry.shared;
      // The right step number is not enough: a snapshot left by a variant with other argument
      // values would fail here.
      EXPECT_EQ(kept[entry.shared], Identity(v, touched, entry.shared));
    }
    // A variant runs only the steps after its restored prefix, so only those can give new
    // snapshots.
    for (std::int32_t step : entry.keep_after) {
      EXPECT_GT(step, entry.shared);
      EXPECT_LT(step, step_count);
      kept[step] = Identity(v, touched, step);
    }
    // Whatever it kept is restored by a later variant.
    for (std::int32_t step : entry.keep_after) {
      const auto later = StillNeeded(order, p + 1);
      EXPECT_TRUE(std::binary_search(later.begin(), later.end(), step)) << "step " << step;
    }
  }
}

// touched[i] is the step that the argument in vary[i] acts on, so both lists have the same length
// and order.
struct OrderCase {
  const char* name;
  std::vector<const char*> vary;
  std::vector<std::int32_t> touched;
  std::int32_t step_count;
  SweepDesign design;
};

TEST(PrefixOrder, EveryVariantRestoresTheLongestPrefixAnyEarlierOneRan) {
  const OrderCase cases[] = {
      {"last etch", {"e.depth=0:10:11"}, {12}, 12, {}},
      {"first deposition", {"d.thickness=0:10:11"}, {2}, 12, {}},
      {"settings", {"settings.N=100:200:3"}, {0}, 8, {}},
      {"late step given first", {"e.depth=1,2,3", "d.thickness=4,5"}, {9, 3}, 10, {}},
      {"two on one step", {"e.depth=1,2", "e.iso=0,1", "p.taper=80,85,89"}, {6, 6, 4}, 9, {}},
      {"settings and a step", {"settings.N=1,2", "e.depth=1,2,3"}, {0, 5}, 6, {}},
      {"random", {"a.x=0:1:2", "b.y=p,q", "c.z=1,2,3"}, {3, 5, 7}, 9,
       {SweepDesign::Kind::kRandom, 40}},
      {"duplicates", {"a.x=1,1,2", "b.y=3,3"}, {4, 6}, 8, {}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VaryOption> vary;
    for (const char* text : c.vary) vary.push_back(*ParseVaryOption(text, nullptr));
    const auto variants = MakeVariants(vary, c.design, 7, nullptr);
    ASSERT_TRUE(variants);
    const auto order = OrderBySharedPrefix(*variants, c.touched, c.step_count);
    // Together with the check for repeats in CheckOrder, this shows that no variant was dropped.
    EXPECT_EQ(order.size(), variants->size());
    CheckOrder(*variants, order, c.touched, c.step_count);
  }
}

TEST(PrefixOrder, LastEtchSharesAllButOneStepAndFirstDepositionOnlyTheSubstrate) {
  std::vector<VaryOption> vary = {*ParseVaryOption("e.depth=0:10:11", nullptr)};
  const auto variants = *MakeVariants(vary, {}, 0, nullptr);
  const auto last = OrderBySharedPrefix(variants, {12}, 12);
  const auto first = OrderBySharedPrefix(variants, {2}, 12);
  for (std::size_t p = 1; p < variants.size(); ++p) {
    EXPECT_EQ(last[p].shared, 11);
    EXPECT_EQ(first[p].shared, 1);
    EXPECT_EQ(last[p].variant, p);  // the grid's own order
  }
  // The first variant alone takes the snapshot; the second restores it and keeps nothing, as it is
  // still held for the rest.
  EXPECT_EQ(last[0].keep_after, std::vector<std::int32_t>{11});
  EXPECT_EQ(first[0].keep_after, std::vector<std::int32_t>{1});
  EXPECT_TRUE(last[1].keep_after.empty());
}

TEST(PrefixOrder, VariantsOfTheEarlierStepAreGroupedEvenWhenGivenSecond) {
  // e (step 9) given first would change fastest in the grid; the order groups by d (step 3).
  std::vector<VaryOption> vary = {*ParseVaryOption("e.depth=1,2,3", nullptr),
                                  *ParseVaryOption("d.thickness=4,5", nullptr)};
  const auto variants = *MakeVariants(vary, {}, 0, nullptr);
  const auto order = OrderBySharedPrefix(variants, {9, 3}, 10);
  std::vector<std::string> d_values;
  for (const auto& entry : order) d_values.push_back(variants[entry.variant].values[1]);
  // Variants with equal d share 8 steps, those with different d only 2, so each d value must stay
  // together.
  EXPECT_EQ(d_values, (std::vector<std::string>{"4", "4", "4", "5", "5", "5"}));
}

TEST(PrefixOrder, JobsAreCutWhereTheFewestStepsAreShared) {
  std::vector<VaryOption> vary = {*ParseVaryOption("d.thickness=1,2,3,4", nullptr),
                                  *ParseVaryOption("e.depth=0:1:5", nullptr)};
  const auto variants = *MakeVariants(vary, {}, 0, nullptr);
  const std::vector<std::int32_t> touched = {3, 8};
  const auto order = OrderBySharedPrefix(variants, touched, 10);
  for (std::int32_t count : {1, 2, 3, 4, 7, 20, 100}) {
    SCOPED_TRACE(count);
    const auto jobs = SplitIntoJobs(order, count);
    // Four thicknesses times five depths make 20 variants, so asking for 100 jobs gives 20, none
    // of them empty.
    EXPECT_EQ(jobs.size(), static_cast<std::size_t>(std::min<std::int32_t>(count, 20)));
    std::vector<std::size_t> all;
    for (const auto& job : jobs) {
      ASSERT_FALSE(job.empty());
      // Each replay starts with no snapshots, so a job's first variant must share 0 steps and no
      // job may lean on another's.
      CheckOrder(variants, job, touched, 10);
      for (const auto& entry : job) all.push_back(entry.variant);
    }
    std::vector<std::size_t> expected;
    for (const auto& entry : order) expected.push_back(entry.variant);
    EXPECT_EQ(all, expected);
    if (count == 2 || count == 4) {
      // Four groups of five sharing the deposition: the cuts fall between the groups.
      for (const auto& job : jobs) {
        // Within a group 7 steps are shared, across groups 2, so a cut between groups costs least:
        // two jobs of 10 or four of 5.
        EXPECT_EQ(job.size(), 20u / static_cast<std::size_t>(count));
      }
    }
  }
}

}  // namespace
}  // namespace vorlen
