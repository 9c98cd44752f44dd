#pragma once
// Declares a kernel function in every instruction set's namespace and picks the instance
// of ActiveIsa() at the call:
//   VORLEN_ISA_DECLARE(void, SlideGroups, (const SlideInput&, std::int64_t, std::int64_t))
//   VORLEN_ISA_CALL(SlideGroups, (in, begin, end));

#include "base/isa.h"

#if VORLEN_X86_ISAS
#define VORLEN_ISA_DECLARE(result, name, params) \
  namespace isa_baseline {                        \
  result name params;                             \
  }                                               \
  namespace isa_avx2 {                            \
  result name params;                             \
  }                                               \
  namespace isa_avx512 {                          \
  result name params;                             \
  }
#define VORLEN_ISA_CALL(name, args)             \
  ([&]() -> decltype(auto) {                     \
    switch (::vorlen::ActiveIsa()) {             \
      case ::vorlen::Isa::kAvx512:               \
        return isa_avx512::name args;            \
      case ::vorlen::Isa::kAvx2:                 \
        return isa_avx2::name args;              \
      default:                                   \
        return isa_baseline::name args;          \
    }                                            \
  }())
#else
#define VORLEN_ISA_DECLARE(result, name, params) \
  namespace isa_baseline {                        \
  result name params;                             \
  }
#define VORLEN_ISA_CALL(name, args) (isa_baseline::name args)
#endif
