// What the history makes of an array that only its older steps hold: the same object as
// an equal array, a packed form told through the arrays that stay, or the array itself;
// in every older step that holds it, and counted once.

#include "engine/history_packing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "engine/packed_heights.h"

namespace vorlen {
namespace {

using Array = GridArray<float>;

constexpr std::size_t kNodes = 5000;
// 5000 floats of four bytes: 20000 bytes for each whole array.
constexpr std::uint64_t kArrayBytes = kNodes * sizeof(float);

// Each call makes a new object, so two calls with the same function give arrays of equal bits at
// different addresses. The pointer comparisons below rely on that.
HeightArray Make(const std::function<float(std::size_t)>& height) {
  auto array = std::make_shared<Array>(kNodes);
  for (std::size_t i = 0; i < kNodes; ++i) (*array)[i] = height(i);
  return array;
}

// Builds a step from pairs of bottom and top, with the place in the list as the slot. The layers
// share the arrays they are given, so one array can stand in several steps.
std::shared_ptr<const StructureSnapshot> Step(
    std::int32_t number, std::vector<std::pair<HeightArray, HeightArray>> layers) {
  auto step = std::make_shared<StructureSnapshot>();
  step->step_number = number;
  step->slot_count = static_cast<std::int32_t>(layers.size());
  for (std::size_t slot = 0; slot < layers.size(); ++slot) {
    LayerSnapshot& layer = step->layers.emplace_back();
    layer.slot = static_cast<std::int32_t>(slot);
    layer.bottom = layers[slot].first;
    layer.top = layers[slot].second;
  }
  return step;
}

// Compares bits and not values: 0.0 and -0.0 differ here, and a NaN equals itself.
bool SameBits(const Array& a, const Array& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Scattered multiples of 0.25 from 0.5 up to at most 2502, which a float holds exactly, as it does
// the same values plus 1.
float Noise(std::size_t i) { return static_cast<float>((i * 2654435761u) % 10007) * 0.25f + 0.5f; }

enum class Becomes { kTheEqualArray, kPacked, kItself };

TEST(PackOlderSteps, AnArrayOnlyOlderStepsHoldBecomesWhatStandsForItInEveryOne) {
  const HeightArray ground = Make([](std::size_t) { return 0.0f; });
  struct Case {
    const char* what;
    std::function<float(std::size_t)> newer;  // the layer's top in the newest step
    bool source_of_a_packed_array;
    Becomes becomes;
    std::uint64_t held_arrays;  // whole arrays the three steps hold
  };
  const Case cases[] = {
      {"equal to the newest step's", Noise, false, Becomes::kTheEqualArray, 2},
      {"the newest step's outside an etched region",
       [](std::size_t i) { return i < 700 ? -1.0f : Noise(i); }, false, Becomes::kPacked, 2},
      {"like nothing that stays", [](std::size_t i) { return Noise(i) + 1.0f; }, false,
       Becomes::kItself, 3},
      {"a packed array is told through it", [](std::size_t i) { return Noise(i) + 1.0f; }, true,
       Becomes::kItself, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeightArray old_top = Make(Noise);
    // Kept by value, since the array itself may be gone after packing and its heights must still
    // be checked.
    const Array copy = *old_top;
    const HeightArray newer = Make(c.newer);
    SnapshotList steps = {Step(1, {{ground, old_top}}), Step(2, {{ground, old_top}})};
    if (c.source_of_a_packed_array) {
      // Step 1 keeps a second layer packed through the old top.
      auto first = std::make_shared<StructureSnapshot>(*steps[0]);
      LayerSnapshot& layer = first->layers.emplace_back(first->layers[0]);
      layer.slot = 1;
      // Differs from the old top in the first 100 nodes only. The packed form names the old top as
      // its source, so that array must stay whole for this layer to be read back.
      layer.packed_top =
          PackHeights(Make([&](std::size_t i) { return i < 100 ? 5.0f : copy[i]; }), {old_top});
      ASSERT_NE(layer.packed_top, nullptr);
      layer.top.reset();
      steps[0] = first;
    }
    steps.push_back(Step(3, {{ground, newer}}));
    const std::weak_ptr<const Array> was = old_top;
    // The test drops its own hold, leaving the older steps and perhaps a packed form as owners.
    // Otherwise the weak pointer could not expire below.
    old_top.reset();
    PackOlderSteps(steps);

    // Steps 1 and 2 held the same array, so both must show the same outcome; step 3 is the newest.
    for (std::size_t k = 0; k < 2; ++k) {
      const LayerSnapshot& layer = steps[k]->layers[0];
      EXPECT_EQ(layer.bottom, ground);
      switch (c.becomes) {
        case Becomes::kTheEqualArray:
          EXPECT_EQ(layer.top, newer);
          break;
        case Becomes::kPacked:
          ASSERT_EQ(layer.top, nullptr);
          ASSERT_NE(layer.packed_top, nullptr);
          EXPECT_EQ(layer.packed_top->sources, std::vector<HeightArray>{newer});
          break;
        case Becomes::kItself:
          EXPECT_EQ(layer.top, was.lock());
          EXPECT_EQ(layer.packed_top, nullptr);
          break;
      }
      EXPECT_EQ(steps[k]->packed_cover, nullptr);  // no map to pack
    }
    // Nothing else holds the old array once it is packed or replaced.
    EXPECT_EQ(was.expired(), c.becomes != Becomes::kItself);
    // Reads the heights back in two ways, one layer's top and a whole step made ready, and both
    // must give the old bits exactly.
    EXPECT_TRUE(SameBits(*TopOf(steps[0]->layers[0]), copy));
    EXPECT_TRUE(SameBits(*WithHeights(steps[1])->layers[0].top, copy));
    // A set of addresses, so a packed form that two steps share is counted once. Whole arrays
    // count once too: ground and the newest top make 2, and an old top that stays makes 3.
    std::set<const PackedHeights*> packed_forms;
    for (const auto& step : steps) {
      for (const LayerSnapshot& layer : step->layers)
        if (layer.packed_top) packed_forms.insert(layer.packed_top.get());
    }
    std::uint64_t held = c.held_arrays * kArrayBytes;
    for (const PackedHeights* packed : packed_forms) held += packed->Bytes();
    EXPECT_EQ(HeldBytes(steps), held);
  }
}

}  // namespace
}  // namespace vorlen
