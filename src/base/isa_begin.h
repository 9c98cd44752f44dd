// Included by a kernel file after all its other includes: the code that follows is built
// for the instruction set VORLEN_ISA (0 baseline, 1 AVX2, 2 AVX-512), which CMake sets when
// it compiles the file once per set, and belongs in namespace vorlen::VORLEN_ISA_NS. The
// headers included before keep the baseline target, so the inline functions they define
// (which the linker merges across files) never hold instructions of a wider set.
// A kernel file ends by including isa_end.h. No include guard: one inclusion per file.

#ifndef VORLEN_ISA
#error "kernel files are built through vorlen_isa_kernels"
#endif

#if VORLEN_ISA == 2
#define VORLEN_ISA_NS isa_avx512
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("arch=x86-64-v4"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
#endif
#elif VORLEN_ISA == 1
#define VORLEN_ISA_NS isa_avx2
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("arch=x86-64-v3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
#endif
#else
#define VORLEN_ISA_NS isa_baseline
#endif
