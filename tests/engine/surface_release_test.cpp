// Release etch: target layers vanish wherever they lie; the rest keeps its heights.

#include <gtest/gtest.h>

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

ProcessStep Release(std::vector<std::string> targets) {
  ProcessStep step;
  step.kind = StepType::Release;
  step.targets = std::move(targets);
  return step;
}

// Substrate, sacrificial SAC over the left half, beam POLY over it and beyond.
std::unique_ptr<LayerStack> BeamOverSacrificialLayer() {
  // Slots: 0 substrate, 1 SAC, 2 POLY, 3 SAC. The tests rely on these numbers, and on the beam
  // lying between 0.7 and 1.0 on the left.
  auto stack = MakeStack(4.0f, 2.0f, 41);
  AddFlatLayer(*stack, "_SUB_", 0.2f);
  AddLayer(*stack, "SAC", [](float x, float) { return x < 2.4f ? 0.7f : 0.0f; });
  AddFlatLayer(*stack, "POLY", 0.3f);
  AddFlatLayer(*stack, "SAC", 0.1f);  // the same material again, on top
  return stack;
}

TEST(ReleaseStep, RemovesEveryTargetLayerAndLeavesTheBeamFloating) {
  auto stack = BeamOverSacrificialLayer();
  const std::vector<float> poly_bottom(stack->layers[2]->bottom);
  const std::vector<float> poly_top(stack->layers[2]->top);
  const std::vector<float> substrate_top(stack->layers[0]->top);
  // Taken before the step so that the buffers can be compared afterwards: a changed layer must
  // have a new one, an untouched layer must still share the old one.
  const StructureSnapshot before = TakeSnapshot(*stack, 1, "before");

  ReleaseStep(*stack, Release({"SAC"}));

  ASSERT_EQ(stack->layers.size(), 4u);
  // A released layer keeps its slot and merely loses its thickness, top equal to bottom, so the
  // slot numbers of the other layers stay valid.
  for (const std::size_t slot : {1u, 3u}) {
    EXPECT_EQ(stack->layers[slot]->top.get(), stack->layers[slot]->bottom.get()) << slot;
    EXPECT_NE(stack->layers[slot]->top.Share(), before.layers[slot].top) << slot;
  }
  EXPECT_EQ(stack->layers[2]->bottom.get(), poly_bottom);
  EXPECT_EQ(stack->layers[2]->top.get(), poly_top);
  EXPECT_EQ(stack->layers[0]->top.get(), substrate_top);
  EXPECT_EQ(stack->layers[2]->top.Share(), before.layers[2].top);  // untouched: not copied
  // The cover map now shows the beam, floating over the gap on the left.
  const std::size_t left = stack->grid.Index(5, stack->grid.grid_m / 2);
  // Before the step the upper SAC covered this node at 0.7 + 0.3 + 0.1 = 1.1; without it the
  // beam's own top at 1.0 shows. Its bottom stays at 0.7, as nothing sinks into the gap.
  EXPECT_EQ(stack->cover[left].layer, 2);
  EXPECT_FLOAT_EQ(stack->cover[left].height, 1.0f);
  EXPECT_FLOAT_EQ(stack->layers[2]->bottom[left], 0.7f);
}

TEST(ReleaseStep, TargetsMatchingNothingOnlyRebuildTheCover) {
  // Besides the empty list, "sac" checks that names match by case, and "OX" names a material the
  // stack does not have.
  for (const auto& targets : {std::vector<std::string>{}, std::vector<std::string>{"sac", "OX"}}) {
    auto stack = BeamOverSacrificialLayer();
    std::vector<std::vector<float>> before;
    for (const auto& layer : stack->layers) before.emplace_back(layer->top);
    const std::vector<CoverCell> cover(stack->cover);
    // Wiping the cover makes the comparison below meaningful: the old cells can only come back if
    // the step rebuilds them even without a match.
    for (auto& c : stack->cover.Mutable()) c = CoverCell{};
    ReleaseStep(*stack, Release(targets));
    for (std::size_t slot = 0; slot < before.size(); ++slot)
      EXPECT_EQ(stack->layers[slot]->top.get(), before[slot]) << slot;
    for (std::size_t i = 0; i < cover.size(); ++i) {
      ASSERT_EQ(stack->cover[i].layer, cover[i].layer) << i;
      ASSERT_EQ(stack->cover[i].height, cover[i].height) << i;
    }
  }
}

TEST(ReleaseStep, SkipsEmptySlots) {
  auto stack = BeamOverSacrificialLayer();
  // The removed slot stays in the list as a null pointer, and POLY is targeted too, so the step
  // has to pass over the null before looking at a material.
  stack->RemoveLayer(2);
  ReleaseStep(*stack, Release({"SAC", "POLY"}));
  EXPECT_EQ(stack->layers[2], nullptr);
  EXPECT_EQ(stack->layers[1]->top, stack->layers[1]->bottom);
}

}  // namespace
}  // namespace vorlen
