#pragma once
// The instruction sets the heavy loops are built for. A kernel file is compiled once per
// set into a namespace of its own (isa_baseline, isa_avx2, isa_avx512; see isa_begin.h and
// vorlen_isa_kernels in CMake), and its callers pick the instance by ActiveIsa(). Every
// instance does the same arithmetic in the same order (no fused multiply-adds anywhere), so
// the results are the same bit for bit whichever one runs.

namespace vorlen {

enum class Isa { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

// The best set that this processor runs and this build has kernels for.
Isa MachineIsa();

// MachineIsa(), lowered by LimitIsa() or by the environment variable VORLEN_ISA
// (baseline, avx2 or avx512) read once at the first call.
Isa ActiveIsa();

// Runs the kernels of at most this set from now on (tests and benchmarks compare the
// instances this way); LimitIsa(Isa::kAvx512) lifts the limit again.
void LimitIsa(Isa limit);

const char* IsaName(Isa isa);

}  // namespace vorlen
