// Float lanes for the surface-offset kernels, as plain vector code one register wide: 16
// lanes built for AVX-512, 8 for AVX2, 4 for the baseline (wider vectors than the target's
// registers would be split by the compiler, and their selects and integer compares one lane
// at a time). Every operation is the IEEE operation of its lane, so a lane computes what
// the scalar expression computes, whatever the width.
// Included by a kernel file after base/isa_begin.h: what it defines belongs to the
// instruction set the file is built for. The file includes <immintrin.h> (on x86),
// <cmath>, <cstdint> and <cstring> before isa_begin.h, so that nothing of those headers is
// built for a wider set than the baseline (their inline functions are shared by all files).

#pragma once

#ifndef VORLEN_ISA_NS
#error "offset_lanes.h belongs after base/isa_begin.h"
#endif

// The helpers pass vectors by value between inline functions of one file; the note that
// their calling convention would differ between instruction sets concerns no real call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::VORLEN_ISA_NS::lanes {

#if VORLEN_ISA == 2
constexpr int kLanes = 16;
#elif VORLEN_ISA == 1
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif
typedef float Fv __attribute__((vector_size(4 * kLanes), aligned(4)));
typedef std::int32_t Iv __attribute__((vector_size(4 * kLanes), aligned(4)));
typedef float F4 __attribute__((vector_size(16), aligned(4)));

// A tile of nodes: kTileRows rows of four columns, row r in lanes 4r .. 4r + 3.
constexpr int kTileRows = kLanes / 4;

// Unaligned loads and stores through the instruction set's own intrinsics: a memcpy of an
// under-aligned 32-byte vector is built for AVX2 as two 16-byte halves through the stack,
// whose reload then waits for both stores.
[[gnu::always_inline]] inline Fv Load(const float* p) {
#if VORLEN_ISA == 2
  return reinterpret_cast<Fv>(_mm512_loadu_ps(p));
#elif VORLEN_ISA == 1
  return reinterpret_cast<Fv>(_mm256_loadu_ps(p));
#else
  Fv v;
  std::memcpy(&v, p, sizeof v);
  return v;
#endif
}

[[gnu::always_inline]] inline void Store(float* p, Fv v) {
#if VORLEN_ISA == 2
  _mm512_storeu_ps(p, reinterpret_cast<__m512>(v));
#elif VORLEN_ISA == 1
  _mm256_storeu_ps(p, reinterpret_cast<__m256>(v));
#else
  std::memcpy(p, &v, sizeof v);
#endif
}

[[gnu::always_inline]] inline void Store(std::int32_t* p, Iv v) {
  Store(reinterpret_cast<float*>(p), reinterpret_cast<Fv>(v));
}

// count < kLanes floats, the other lanes 0.
[[gnu::always_inline]] inline Fv LoadPartial(const float* p, int count) {
  float buffer[kLanes] = {};
  std::memcpy(buffer, p, sizeof(float) * static_cast<std::size_t>(count));
  return Load(buffer);
}

[[gnu::always_inline]] inline Fv Splat(float v) { return Fv{} + v; }
[[gnu::always_inline]] inline Iv SplatI(std::int32_t v) { return Iv{} + v; }

// 0, 1, 2, ... kLanes - 1.
[[gnu::always_inline]] inline Iv LaneIndex() {
  Iv lane = {};
  for (int k = 0; k < kLanes; ++k) lane[k] = k;
  return lane;
}

[[gnu::always_inline]] inline Fv Select(Iv mask, Fv a, Fv b) { return mask ? a : b; }
[[gnu::always_inline]] inline Iv SelectI(Iv mask, Iv a, Iv b) { return mask ? a : b; }

[[gnu::always_inline]] inline Fv Sqrt(Fv v) {
#if VORLEN_ISA == 2
  // The zero-masking form: the plain one starts from an undefined vector, which GCC 12
  // reports as maybe uninitialized.
  return reinterpret_cast<Fv>(_mm512_maskz_sqrt_ps(0xFFFF, reinterpret_cast<__m512>(v)));
#elif VORLEN_ISA == 1
  return reinterpret_cast<Fv>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
#elif defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  return reinterpret_cast<Fv>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
  Fv r;
  for (int k = 0; k < kLanes; ++k) r[k] = std::sqrt(v[k]);
  return r;
#endif
}

[[gnu::always_inline]] inline F4 LoadQuad(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void StoreQuad(float* p, F4 q) { std::memcpy(p, &q, sizeof q); }

// kTileRows rows of four floats as one vector.
[[gnu::always_inline]] inline Fv LoadTile(float* const* rows) {
#if VORLEN_ISA == 2
  typedef float F8 __attribute__((vector_size(32), aligned(4)));
  const F8 ab =
      __builtin_shufflevector(LoadQuad(rows[0]), LoadQuad(rows[1]), 0, 1, 2, 3, 4, 5, 6, 7);
  const F8 cd =
      __builtin_shufflevector(LoadQuad(rows[2]), LoadQuad(rows[3]), 0, 1, 2, 3, 4, 5, 6, 7);
  return __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#elif VORLEN_ISA == 1
  return __builtin_shufflevector(LoadQuad(rows[0]), LoadQuad(rows[1]), 0, 1, 2, 3, 4, 5, 6, 7);
#else
  return LoadQuad(rows[0]);
#endif
}

// The rows from the last back to the first: where two pointers are the same row, the
// lower row's lanes are the ones that stay.
[[gnu::always_inline]] inline void StoreTileBackwards(Fv v, float* const* rows) {
#if VORLEN_ISA == 2
  StoreQuad(rows[3], __builtin_shufflevector(v, v, 12, 13, 14, 15));
  StoreQuad(rows[2], __builtin_shufflevector(v, v, 8, 9, 10, 11));
#endif
#if VORLEN_ISA >= 1
  StoreQuad(rows[1], __builtin_shufflevector(v, v, 4, 5, 6, 7));
  StoreQuad(rows[0], __builtin_shufflevector(v, v, 0, 1, 2, 3));
#else
  StoreQuad(rows[0], v);
#endif
}

}  // namespace vorlen::VORLEN_ISA_NS::lanes
