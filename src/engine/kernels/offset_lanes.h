// Sixteen float lanes for the surface-offset kernels, as plain vector code: built for
// AVX-512 one register, for AVX2 two, for the baseline four. Every operation is the IEEE
// operation of its lane, so a lane computes what the scalar expression computes.
// Included by a kernel file after base/isa_begin.h: what it defines belongs to the
// instruction set the file is built for.

#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>

// The helpers pass vectors by value between inline functions of one file; the note that
// their calling convention would differ between instruction sets concerns no real call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::VORLEN_ISA_NS::lanes {

constexpr int kLanes = 16;
typedef float F16 __attribute__((vector_size(64), aligned(4)));
typedef std::int32_t I16 __attribute__((vector_size(64), aligned(4)));
typedef float F8 __attribute__((vector_size(32), aligned(4)));
typedef float F4 __attribute__((vector_size(16), aligned(4)));

[[gnu::always_inline]] inline F16 Load(const float* p) {
  F16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void Store(float* p, F16 v) { std::memcpy(p, &v, sizeof v); }

// count < kLanes floats, the other lanes 0.
[[gnu::always_inline]] inline F16 LoadPartial(const float* p, int count) {
  float buffer[kLanes] = {};
  std::memcpy(buffer, p, sizeof(float) * static_cast<std::size_t>(count));
  return Load(buffer);
}

[[gnu::always_inline]] inline F16 Splat(float v) { return F16{} + v; }
[[gnu::always_inline]] inline I16 SplatI(std::int32_t v) { return I16{} + v; }

[[gnu::always_inline]] inline F16 Select(I16 mask, F16 a, F16 b) { return mask ? a : b; }
[[gnu::always_inline]] inline I16 SelectI(I16 mask, I16 a, I16 b) { return mask ? a : b; }

[[gnu::always_inline]] inline F16 Sqrt(F16 v) {
#if VORLEN_ISA == 2
  // The zero-masking form: the plain one starts from an undefined vector, which GCC 12
  // reports as maybe uninitialized.
  return reinterpret_cast<F16>(_mm512_maskz_sqrt_ps(0xFFFF, reinterpret_cast<__m512>(v)));
#elif VORLEN_ISA == 1
  const __m256 lo = _mm256_sqrt_ps(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 hi =
      _mm256_sqrt_ps(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15));
  return __builtin_shufflevector(F8(lo), F8(hi), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                 15);
#elif defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  const F4 a = _mm_sqrt_ps(__builtin_shufflevector(v, v, 0, 1, 2, 3));
  const F4 b = _mm_sqrt_ps(__builtin_shufflevector(v, v, 4, 5, 6, 7));
  const F4 c = _mm_sqrt_ps(__builtin_shufflevector(v, v, 8, 9, 10, 11));
  const F4 d = _mm_sqrt_ps(__builtin_shufflevector(v, v, 12, 13, 14, 15));
  const F8 ab = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
  const F8 cd = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7);
  return __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#else
  F16 r;
  for (int k = 0; k < kLanes; ++k) r[k] = std::sqrt(v[k]);
  return r;
#endif
}

// Four rows of four floats as one vector, row r in lanes 4r .. 4r + 3.
[[gnu::always_inline]] inline F16 LoadTile(const float* r0, const float* r1, const float* r2,
                                           const float* r3) {
  F4 a, b, c, d;
  std::memcpy(&a, r0, sizeof a);
  std::memcpy(&b, r1, sizeof b);
  std::memcpy(&c, r2, sizeof c);
  std::memcpy(&d, r3, sizeof d);
  const F8 ab = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
  const F8 cd = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7);
  return __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// The rows in the order r3, r2, r1, r0: where two pointers are the same row, the lower
// row's lanes are the ones that stay.
[[gnu::always_inline]] inline void StoreTileBackwards(F16 v, float* r0, float* r1, float* r2,
                                                      float* r3) {
  const F4 a = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  const F4 b = __builtin_shufflevector(v, v, 4, 5, 6, 7);
  const F4 c = __builtin_shufflevector(v, v, 8, 9, 10, 11);
  const F4 d = __builtin_shufflevector(v, v, 12, 13, 14, 15);
  std::memcpy(r3, &d, sizeof d);
  std::memcpy(r2, &c, sizeof c);
  std::memcpy(r1, &b, sizeof b);
  std::memcpy(r0, &a, sizeof a);
}

}  // namespace vorlen::VORLEN_ISA_NS::lanes
