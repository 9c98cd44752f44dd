// Grid arrays over kept blocks: a block that held another array's values comes back as the
// array asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/large_blocks.h"
#include "engine/cow_array.h"

namespace vorlen {
namespace {

bool SameBytesEverywhere(const CowArray<float>& a, float value) {
  return std::all_of(a.begin(), a.end(),
                     [value](float x) { return std::memcmp(&x, &value, sizeof x) == 0; });
}

TEST(GridArrays, MadeOverABlockThatHeldOtherValuesTheyHoldTheirOwn) {
  // Small arrays live on the heap, large ones in kept blocks (2 MB and more).
  for (const std::size_t count : {std::size_t{1000}, std::size_t{300000}, std::size_t{3000000}}) {
    for (const float value : {0.0f, -0.0f, 1.5f}) {
      SCOPED_TRACE(testing::Message() << count << " nodes, value " << value);
      {
        CowArray<float> junk(count, 7.0f);
        junk.Mutable()[count / 2] = -3.0f;  // a copy of its own, dropped too
      }
      CowArray<float> array(count, value);
      EXPECT_TRUE(SameBytesEverywhere(array, value));
      // A copy for writing holds the bytes of what it copies.
      const CowArray<float> shared = array;
      array.Mutable()[0] = 2.0f;
      EXPECT_TRUE(SameBytesEverywhere(shared, value));
      EXPECT_EQ(array[0], 2.0f);
      EXPECT_TRUE(std::equal(array.begin() + 1, array.end(), shared.begin() + 1));
    }
  }
  EXPECT_LE(KeptBlockBytes(), KeptBlockLimit());
}

}  // namespace
}  // namespace vorlen
