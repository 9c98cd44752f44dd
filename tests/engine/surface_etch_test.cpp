// Etch: a front depth below the surface cuts the target layers, resist included.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/structure_snapshot.h"
#include "engine/surface_fixture.h"
#include "engine/surface_steps.h"

namespace vorlen {
namespace {

using testing::AddFlatLayer;
using testing::AddLayer;
using testing::MakeStack;
using testing::Thickness;

ProcessStep Etch(float depth, float iso, std::vector<std::string> targets) {
  ProcessStep step;
  step.kind = StepType::Etch;
  step.depth = depth;
  step.iso = iso;
  step.targets = std::move(targets);
  return step;
}

// Thickness of a slot at every node must equal the expected value.
void ExpectThicknessEverywhere(const LayerStack& stack, std::size_t slot, float expected) {
  for (std::int32_t m = 0; m < stack.grid.grid_m; ++m)
    for (std::int32_t n = 0; n < stack.grid.grid_n; ++n)
      ASSERT_NEAR(Thickness(stack, slot, n, m), expected, 1e-5f)
          << "slot " << slot << " node " << n << "," << m;
}

// Flat stacks: substrate, then the listed layers; etch and compare every layer's thickness.
TEST(EtchStep, FlatStacks) {
  struct Layer {
    const char* material;
    float thickness;
    bool resist;
  };
  struct Case {
    const char* name;
    std::vector<Layer> layers;
    float depth;
    std::vector<std::string> targets;
    std::vector<float> expected;  // per slot, substrate first
  };
  const Case cases[] = {
      {"partial cut", {{"OX", 1.0f, false}}, 0.4f, {"OX"}, {0.5f, 0.6f}},
      {"stops on a non-target",
       {{"SI", 0.5f, false}, {"OX", 0.3f, false}},
       0.5f,
       {"OX"},
       {0.5f, 0.5f, 0.0f}},
      {"passes through stacked targets",
       {{"SI", 0.5f, false}, {"OX", 0.3f, false}},
       0.6f,
       {"OX", "SI"},
       {0.5f, 0.2f, 0.0f}},
      {"substrate never cut", {{"OX", 0.2f, false}}, 3.0f, {"OX", "_SUB_"}, {0.5f, 0.0f}},
      {"resist is always a target",
       {{"OX", 1.0f, false}, {"PR", 0.3f, true}},
       0.5f,
       {"OX"},
       {0.5f, 0.8f, 0.0f}},
      {"thick resist protects",
       {{"OX", 1.0f, false}, {"PR", 1.0f, true}},
       0.5f,
       {"OX"},
       {0.5f, 1.0f, 0.5f}},
      {"empty target list spares resist",
       {{"OX", 1.0f, false}, {"PR", 0.3f, true}},
       0.5f,
       {},
       {0.5f, 1.0f, 0.3f}},
      {"non-target on top masks all",
       {{"OX", 1.0f, false}, {"SIN", 0.1f, false}},
       0.5f,
       {"OX"},
       {0.5f, 1.0f, 0.1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stack = MakeStack(3.0f, 2.0f, 31);
    AddFlatLayer(*stack, "_SUB_", 0.5f);
    for (const Layer& l : c.layers) AddFlatLayer(*stack, l.material, l.thickness, l.resist);
    const StructureSnapshot before = TakeSnapshot(*stack, 1, "before");
    EtchStep(*stack, Etch(c.depth, 0.5f, c.targets));
    ASSERT_EQ(stack->layers.size(), c.expected.size());
    for (std::size_t slot = 0; slot < c.expected.size(); ++slot) {
      ExpectThicknessEverywhere(*stack, slot, c.expected[slot]);
    }
    // The cover map follows the cut.
    const CoverCell cover = stack->cover[stack->NodeCount() / 2];
    EXPECT_EQ(cover.height, stack->layers[cover.layer]->top[stack->NodeCount() / 2]);
    // After the step a top is a new array exactly where its heights changed: layers that
    // could not be cut are never copied, targets the front left alone are shared again.
    stack->FinishStep();
    for (const LayerSnapshot& old : before.layers) {
      const vorlen::Layer* layer = stack->layers[static_cast<std::size_t>(old.slot)].get();
      if (layer == nullptr) continue;  // cut away in the whole window
      bool etchable = false;
      for (const std::string& t : c.targets) etchable |= layer->material == t || layer->is_resist;
      const bool same_object = layer->top.Share() == old.top;
      EXPECT_EQ(same_object, *old.top == layer->top.get()) << "slot " << old.slot;
      if (!etchable) {
        EXPECT_TRUE(same_object) << "slot " << old.slot;
      }
    }
  }
}

// Resist 1 um over the left part, 0.2 um over the middle, none on the right; OX 1 um
// beneath; etch 0.5 um straight down.
TEST(EtchStep, ResistIsConsumedAtTheRateOfTheTarget) {
  auto stack = MakeStack(6.0f, 1.0f, 121);
  AddFlatLayer(*stack, "_SUB_", 0.5f);
  AddFlatLayer(*stack, "OX", 1.0f);
  const std::size_t pr = AddLayer(
      *stack, "PR", [](float x, float) { return x < 2.4f   ? 2.5f
                                                : x < 4.8f ? 1.7f
                                                           : 0.0f; }, true);
  EtchStep(*stack, Etch(0.5f, 0.0f, {"OX"}));
  const std::int32_t m = stack->grid.grid_m / 2;
  const auto at = [&](float x) { return static_cast<std::int32_t>(x / stack->grid.spacing); };
  EXPECT_NEAR(Thickness(*stack, pr, at(1.2f), m), 0.5f, 1e-5f);
  EXPECT_NEAR(Thickness(*stack, 1, at(1.2f), m), 1.0f, 1e-5f);
  EXPECT_NEAR(Thickness(*stack, pr, at(3.6f), m), 0.0f, 1e-5f);
  EXPECT_NEAR(Thickness(*stack, 1, at(3.6f), m), 0.7f, 1e-5f);
  EXPECT_NEAR(Thickness(*stack, pr, at(6.0f), m), 0.0f, 1e-5f);
  EXPECT_NEAR(Thickness(*stack, 1, at(6.0f), m), 0.5f, 1e-5f);
}

// A steep resist edge: with iso 1 the opening reaches about depth into the resist side,
// with iso 0 it ends at the edge.
TEST(EtchStep, UndercutIsAboutIsoTimesDepth) {
  for (const float iso : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(iso);
    auto stack = MakeStack(4.0f, 0.4f, 161);  // spacing 0.03 um
    AddFlatLayer(*stack, "_SUB_", 0.5f);
    AddFlatLayer(*stack, "OX", 1.0f);
    const std::size_t pr = AddLayer(
        *stack, "PR", [](float x, float) { return x < 2.4f ? 2.5f : 0.0f; }, true);
    const std::int32_t m = stack->grid.grid_m / 2;
    std::int32_t edge = 0;  // first node without resist
    while (Thickness(*stack, pr, edge, m) > 0.0f) ++edge;
    EtchStep(*stack, Etch(0.5f, iso, {"OX"}));
    std::int32_t opening = 0;  // first node (from the left) where the resist is gone
    while (Thickness(*stack, pr, opening, m) > 0.0f) ++opening;
    const float undercut = static_cast<float>(edge - opening) * stack->grid.spacing;
    EXPECT_NEAR(undercut, iso * 0.5f, 1.5f * stack->grid.spacing);
    // Where the resist was cleared, the target is cut as in the open.
    EXPECT_NEAR(Thickness(*stack, 1, opening + 1, m), 0.5f, 1e-4f);
    EXPECT_NEAR(Thickness(*stack, 1, stack->grid.grid_n - 5, m), 0.5f, 1e-5f);
    EXPECT_NEAR(Thickness(*stack, 1, 5, m), 1.0f, 1e-5f);
  }
}

// A depth equal to the surface height puts the whole front at exactly 0.0, which counts as
// "no height" everywhere; the gap filling must see that at once rather than walk the
// whole offset table for every node.
TEST(EtchStep, FrontAtExactlyZeroRemovesTheTargetsDownToTheSubstrate) {
  auto stack = MakeStack(10.0f, 10.0f, 201);
  AddFlatLayer(*stack, "_SUB_", 0.5f);
  AddFlatLayer(*stack, "OX", 0.5f);
  EtchStep(*stack, Etch(1.0f, 0.3f, {"OX"}));
  ExpectThicknessEverywhere(*stack, 1, 0.0f);
  ExpectThicknessEverywhere(*stack, 0, 0.5f);
}

TEST(EtchStep, NonTargetMaskHasNoUndercut) {
  auto stack = MakeStack(4.0f, 0.4f, 161);
  AddFlatLayer(*stack, "_SUB_", 0.5f);
  AddFlatLayer(*stack, "OX", 1.0f);
  const std::size_t mask =
      AddLayer(*stack, "SIN", [](float x, float) { return x < 2.4f ? 2.5f : 0.0f; });
  const std::int32_t m = stack->grid.grid_m / 2;
  std::int32_t edge = 0;
  while (Thickness(*stack, mask, edge, m) > 0.0f) ++edge;
  EtchStep(*stack, Etch(0.5f, 1.0f, {"OX"}));
  for (std::int32_t n = 0; n < edge; ++n) ASSERT_NEAR(Thickness(*stack, 1, n, m), 1.0f, 1e-5f) << n;
  EXPECT_NEAR(Thickness(*stack, mask, 0, m), 1.0f, 1e-5f);
}

}  // namespace
}  // namespace vorlen
