#pragma once
// Presence of a layer at up to 64 consecutive nodes of a row, built once per instruction
// set (kernels/presence_bits.cpp).

#include <cstdint>

#include "base/isa_dispatch.h"

namespace vorlen {

// Bit j is set where top[j] - bottom[j] is not zero (a NaN difference counts as present),
// for j < count <= 64.
VORLEN_ISA_DECLARE(std::uint64_t, PresenceBits,
                   (const float* top, const float* bottom, std::int64_t count))

}  // namespace vorlen
