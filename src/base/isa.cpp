#include "base/isa.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vorlen {

namespace {

Isa Detect() {
#if VORLEN_X86_ISAS
  __builtin_cpu_init();
  // The levels of the x86-64 psABI that the kernels are built for (x86-64-v3, -v4).
  bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
            __builtin_cpu_supports("bmi2");
#if !defined(__clang__)  // clang's builtin does not know these two; every AVX2 processor has them
  v3 = v3 && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("movbe");
#endif
  const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                  __builtin_cpu_supports("avx512cd");
  return v4 ? Isa::kAvx512 : v3 ? Isa::kAvx2 : Isa::kBaseline;
#else
  return Isa::kBaseline;
#endif
}

Isa FromEnvironment() {
  const char* value = std::getenv("VORLEN_ISA");
  if (value == nullptr) return Isa::kAvx512;
  if (std::strcmp(value, "baseline") == 0) return Isa::kBaseline;
  if (std::strcmp(value, "avx2") == 0) return Isa::kAvx2;
  return Isa::kAvx512;  // "avx512" or anything else: no limit
}

std::atomic<int>& Limit() {
  static std::atomic<int> limit{static_cast<int>(FromEnvironment())};
  return limit;
}

}  // namespace

Isa MachineIsa() {
  static const Isa machine = Detect();
  return machine;
}

Isa ActiveIsa() {
  const int limit = Limit().load(std::memory_order_relaxed);
  const int machine = static_cast<int>(MachineIsa());
  return static_cast<Isa>(limit < machine ? limit : machine);
}

void LimitIsa(Isa limit) { Limit().store(static_cast<int>(limit), std::memory_order_relaxed); }

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512:
      return "avx512";
    default:
      return "baseline";
  }
}

}  // namespace vorlen
