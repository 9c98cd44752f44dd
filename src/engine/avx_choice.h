#pragma once
// Whether the engine's kernels take their AVX code: the processor has it and the tests have
// not switched it off (AllowAvxForTesting).

namespace vorlen {

bool UseAvx();

}  // namespace vorlen
