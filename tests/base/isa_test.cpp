/*
 * Caps the instruction set at each level in turn and expects the lower of cap and machine, ending
 * on the highest cap, which lifts it.
 */
#include "base/isa.h"

#include <gtest/gtest.h>

namespace vorlen {
namespace {

TEST(Isa, LimitLowersTheActiveSetButNeverRaisesItAboveTheMachine) {
  const Isa machine = MachineIsa();
  for (Isa limit : {Isa::kBaseline, Isa::kAvx2, Isa::kAvx512}) {
    SCOPED_TRACE(IsaName(limit));
    LimitIsa(limit);
    EXPECT_EQ(ActiveIsa(), static_cast<int>(limit) < static_cast<int>(machine) ? limit : machine);
  }
  LimitIsa(Isa::kAvx512);
  EXPECT_EQ(ActiveIsa(), machine);
}

}  // namespace
}  // namespace vorlen
