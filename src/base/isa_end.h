// Closes what isa_begin.h opened; the last include of a kernel file.

#if VORLEN_ISA == 1 || VORLEN_ISA == 2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
#undef VORLEN_ISA_NS
