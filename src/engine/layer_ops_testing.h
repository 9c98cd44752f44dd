#pragma once
// Test hooks of the layer operations.

namespace vorlen {

// SmoothTop and RecomputeCover use AVX where the processor has it. Passing false makes
// them take the baseline code instead (both give the same results); true restores the
// check of the processor.
void AllowAvxForTesting(bool allow);

}  // namespace vorlen
