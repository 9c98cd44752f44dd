// The presence words of the cover map, built once per instruction set.

#include <immintrin.h>

#include <cstdint>

#include "engine/presence_bits.h"

#include "base/isa_begin.h"

namespace vorlen::VORLEN_ISA_NS {

// cmpneq is true for unordered operands, so a NaN difference counts as present in the
// vector loops as in the scalar tail.
std::uint64_t PresenceBits(const float* top, const float* bottom, std::int64_t count) {
  std::uint64_t bits = 0;
  std::int64_t j = 0;
#if VORLEN_ISA == 2
  const __m512 zero = _mm512_setzero_ps();
  for (; j + 16 <= count; j += 16) {
    const __m512 difference = _mm512_sub_ps(_mm512_loadu_ps(top + j), _mm512_loadu_ps(bottom + j));
    bits |= static_cast<std::uint64_t>(_mm512_cmp_ps_mask(difference, zero, _CMP_NEQ_UQ)) << j;
  }
#elif VORLEN_ISA == 1
  const __m256 zero = _mm256_setzero_ps();
  for (; j + 8 <= count; j += 8) {
    const __m256 difference = _mm256_sub_ps(_mm256_loadu_ps(top + j), _mm256_loadu_ps(bottom + j));
    const __m256 present = _mm256_cmp_ps(difference, zero, _CMP_NEQ_UQ);
    bits |= static_cast<std::uint64_t>(_mm256_movemask_ps(present)) << j;
  }
#elif defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  for (; j + 4 <= count; j += 4) {
    const __m128 difference = _mm_sub_ps(_mm_loadu_ps(top + j), _mm_loadu_ps(bottom + j));
    bits |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpneq_ps(difference, zero))) << j;
  }
#endif
  for (; j < count; ++j) bits |= static_cast<std::uint64_t>(top[j] - bottom[j] != 0.0f) << j;
  return bits;
}

}  // namespace vorlen::VORLEN_ISA_NS

#include "base/isa_end.h"
