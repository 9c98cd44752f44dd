// A height array packed through other arrays comes back bit for bit, whatever it holds,
// and is handed out as one object while anybody holds it.

#include "engine/packed_heights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace vorlen {
namespace {

using Array = GridArray<float>;
using Shared = std::shared_ptr<const Array>;

// Spans block boundaries, with a last block shorter than the others.
constexpr std::size_t kNodes = (std::size_t{1} << 16) * 2 + 1234;

// Each call allocates a new array, so two calls with the same heights give equal bytes behind
// different pointers, and the returned pointer is the sole owner. The tests below rely on both.
Shared Make(const std::function<float(std::size_t)>& height, std::size_t nodes = kNodes) {
  auto array = std::make_shared<Array>(nodes);
  for (std::size_t i = 0; i < nodes; ++i) (*array)[i] = height(i);
  return array;
}

// Compares bytes because == on floats would call 0.0f and -0.0f equal and a NaN unequal to itself.
// Sizes are checked first, so memcmp does not read past the shorter array.
bool SameBits(const Array& a, const Array& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Repeatable scatter from 0 to about 100: nodes 0, 1 and 2 get 0, 56.132 and 12.261. Neighbours
// differ, so it has no flat stretches, and adding 200 or 500 lifts it clear of every unshifted
// height.
float Noise(std::size_t i) { return static_cast<float>((i * 2654435761u) % 100003) * 1e-3f; }

TEST(PackedHeights, UnpacksToTheSameBitsOrIsLeftWhole) {
  const Shared flat = Make([](std::size_t) { return 1.5f; });
  const Shared ramp = Make([](std::size_t i) { return static_cast<float>(i % 977) * 0.01f; });
  const Shared noise = Make(Noise);
  // Two NaNs whose bits differ only in the payload, so only a bitwise comparison can tell which of
  // them a node holds.
  const float nan_a = std::bit_cast<float>(std::uint32_t{0x7fc00001});
  const float nan_b = std::bit_cast<float>(std::uint32_t{0x7fc00002});
  const Shared zeros = Make([](std::size_t) { return 0.0f; });
  const Shared nans = Make([&](std::size_t) { return nan_a; });
  // Where packs is false, PackHeights must return null and the case ends there.
  struct Case {
    const char* what;
    Shared array;
    std::vector<Shared> sources;
    bool packs;
  };
  Case cases[] = {
      {"equal to a source", Make([](std::size_t) { return 1.5f; }), {flat}, true},
      {"one source outside a region, another inside",
       Make([&](std::size_t i) { return i % 1000 < 300 ? (*ramp)[i] : 1.5f; }),
       {flat, ramp},
       true},
      {"the likeliest source listed last",
       Make([&](std::size_t i) { return i % 5000 == 0 ? 1.5f : (*ramp)[i]; }),
       {flat, ramp},
       true},
      {"mostly a source, a band of its own heights",
       Make([&](std::size_t i) { return i % 10 == 0 ? Noise(i) + 200.0f : (*ramp)[i]; }),
       {ramp},
       true},
      {"literal heights at both ends of every block",
       Make([&](std::size_t i) {
         // In a full block, positions 0 to 2 and 65531 to 65535 get -7, so the literal stretches
         // of two blocks meet: nodes 65531 to 65538 are one band across the first boundary.
         const std::size_t in = i % (std::size_t{1} << 16);
         return in < 3 || in > 65530 ? -7.0f : (*ramp)[i];
       }),
       {ramp},
       true},
      {"signed zeros are not zeros",
       Make([](std::size_t i) { return i % 1000 < 300 ? -0.0f : 0.0f; }),
       {zeros},
       true},
      {"NaNs keep their payload",
       Make([&](std::size_t i) { return i % 1000 < 250 ? nan_b : nan_a; }),
       {nans},
       true},
      {"told by too few nodes",
       Make([&](std::size_t i) { return i % 8 == 0 ? 1.5f : Noise(i); }),
       {flat},
       false},
      {"no sources", Make(Noise), {}, false},
      {"sources of another size or none",
       Make([](std::size_t) { return 1.5f; }),
       {Make([](std::size_t) { return 1.5f; }, kNodes - 1), nullptr},
       false},
      {"unlike every source",
       Make([](std::size_t i) { return Noise(i) + 500.0f; }),
       {flat, noise},
       false},
  };
  // Taken by reference because the loop body drops the case's own pointer to its array.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy by value, since the original is gone by the time the bits are compared.
    const Array copy = *c.array;
    const auto packed = PackHeights(c.array, c.sources);
    ASSERT_EQ(packed != nullptr, c.packs);
    if (!packed) continue;
    // Packed size may be at most three quarters of the plain array, 396918 of 529224 bytes here;
    // multiplying both sides keeps the check in whole numbers.
    EXPECT_LE(packed->Bytes() * 4, kNodes * sizeof(float) * 3);
    for (const Shared& source : packed->sources) {
      EXPECT_NE(source, c.array);
      EXPECT_NE(std::find(c.sources.begin(), c.sources.end(), source), c.sources.end());
    }
    // Unpacked from the runs, not handed back the array it was packed from.
    const std::weak_ptr<const Array> original = c.array;
    // This is the last owner. If the packed form held the array too, the weak pointer would not
    // expire and the assertion below would stop the test.
    c.array.reset();
    ASSERT_TRUE(original.expired());
    const Shared unpacked = UnpackHeights(*packed);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_TRUE(SameBits(*unpacked, copy));
  }
}

TEST(PackedHeights, KeepsOnlyTheSourcesItNames) {
  const Shared flat = Make([](std::size_t) { return 1.5f; });
  const Shared also_flat = Make([](std::size_t) { return 1.5f; });
  // Holds whole numbers from 0 to 6, so it matches neither 9 nor 1.5 at any node.
  const Shared other = Make([](std::size_t i) { return static_cast<float>(i % 7); });
  const Shared array = Make([&](std::size_t i) { return i < 100 ? 9.0f : 1.5f; });
  // The array is offered as its own source, which would match everywhere; the result must name
  // flat instead.
  const auto packed = PackHeights(array, {array, other, flat, also_flat});
  ASSERT_NE(packed, nullptr);
  // The first that tells a node takes the run: the equal second one is never needed.
  ASSERT_EQ(packed->sources.size(), 1u);
  EXPECT_EQ(packed->sources[0], flat);
}

TEST(PackedHeights, ReadersShareOneArrayWhileAnyOfThemHoldsIt) {
  Shared ramp = Make([](std::size_t i) { return static_cast<float>(i % 977); });
  // The first 100 of every 2000 nodes are -1, a height ramp does not have; the rest come from
  // ramp.
  Shared array = Make([&](std::size_t i) { return i % 2000 < 100 ? -1.0f : (*ramp)[i]; });
  const auto packed = PackHeights(array, {ramp});
  ASSERT_NE(packed, nullptr);
  // While the array it was packed from lives, that is what readers get.
  EXPECT_EQ(UnpackHeights(*packed), array);
  const Array copy = *array;
  array.reset();
  // Held in a variable so that the rebuilt array is still alive when the next line asks for it
  // again.
  Shared first = UnpackHeights(*packed);
  EXPECT_EQ(UnpackHeights(*packed), first);
  EXPECT_TRUE(SameBits(*first, copy));
  first.reset();
  // Nobody holds it: the next reader gets a new array of the same bytes.
  EXPECT_TRUE(SameBits(*UnpackHeights(*packed), copy));
}

}  // namespace
}  // namespace vorlen
