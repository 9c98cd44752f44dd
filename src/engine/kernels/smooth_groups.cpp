// The sliding disc sums of SmoothTop, built once per instruction set.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/smooth_kernel.h"

#include "base/isa_begin.h"

namespace vorlen::VORLEN_ISA_NS {

namespace {

using smooth::SlideInput;

// Doubles per vector, and up to four vectors of rows side by side. The sums read one column
// slice of the group's rows per edge node and step, so they wait on the caches rather than
// on the adders: four vectors (32 rows with AVX-512) measured fastest, more rows only widen
// the slices that each step brings in. Narrower groups serve the rows left over when the
// wide ones do not share out evenly among the threads.
#if VORLEN_ISA == 2
constexpr std::int64_t kWidth = 8;
#elif VORLEN_ISA == 1
constexpr std::int64_t kWidth = 4;
#else
constexpr std::int64_t kWidth = 2;
#endif
constexpr std::int64_t kMaxChains = 4;
static_assert(kWidth * kMaxChains <= smooth::kMaxLanes);
typedef double Vec __attribute__((vector_size(kWidth * sizeof(double))));

[[gnu::always_inline]] inline Vec Load(const double* p) {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Offset into a column of the first of the group's `lanes` rows at row offset b; a group
// that lies wholly outside the grid at that offset reads zero rows beyond the grid.
inline std::int64_t GroupRow(const SlideInput& in, std::int64_t m0, std::int64_t b,
                             std::int64_t lanes) {
  const std::int64_t first = m0 + b;
  if (first + lanes - 1 < 0 || first >= in.gm) return -lanes;
  return first;
}

inline std::int64_t Column(const SlideInput& in, std::int64_t n) {
  return (n >= 0 && n < in.gn) ? n + 1 : 0;  // column 0 holds zeros
}

// The averages of column n of the group's rows become the new tops (never below the
// bottom).
template <std::int64_t kChains>
inline void StoreColumn(const SlideInput& in, std::int64_t m0, std::int64_t rows,
                        const std::int64_t* lo, const std::int64_t* hi, std::int64_t n,
                        const Vec* acc) {
  double sums[kChains * kWidth];
  std::memcpy(sums, acc, sizeof sums);
  const std::int32_t* p = in.prefix + n * (in.b_count + 1);
  for (std::int64_t k = 0; k < rows; ++k) {
    const std::int64_t count = p[hi[k]] - p[lo[k]];
    const float average = static_cast<float>(sums[k] / static_cast<double>(count));
    const std::size_t i = static_cast<std::size_t>((m0 + k) * in.gn + n);
    in.top[i] = in.bottom[i] > average ? in.bottom[i] : average;
  }
}

// The rows m0 .. m0 + kChains * kWidth - 1 (those inside the grid), one lane each.
template <std::int64_t kChains>
void SlideGroup(const SlideInput& in, std::int64_t m0) {
  constexpr std::int64_t kLanes = kWidth * kChains;
  const std::int64_t es = in.edge_size;
  std::vector<std::int64_t> rows(static_cast<std::size_t>(es));
  std::vector<std::int64_t> leave(rows.size()), enter(rows.size());
  std::int64_t lo[kLanes], hi[kLanes];
  const double* cols = in.columns;
  const std::int64_t stride = in.stride;
  const std::int64_t lo_n = std::min(std::max<std::int64_t>(in.inner_lo, 1), in.gn);
  const std::int64_t hi_n = std::max(lo_n, std::min(in.inner_hi, in.gn));
  const std::int64_t lanes = std::min(kLanes, in.gm - m0);
  // Range of row offsets whose rows lie inside the grid, per lane, as prefix indices.
  for (std::int64_t k = 0; k < kLanes; ++k) {
    const std::int64_t m = std::min(m0 + k, in.gm - 1);
    lo[k] = std::clamp<std::int64_t>(-m - in.min_b, 0, in.b_count);
    hi[k] = std::clamp<std::int64_t>(in.gm - m - in.min_b, 0, in.b_count);
  }
  Vec acc[kChains];
  for (std::int64_t c = 0; c < kChains; ++c) acc[c] = Vec{};
  for (std::int64_t j = 0; j < in.first_disc_size; ++j) {  // the full disc at n = 0
    const NodeOffset d = in.first_disc[j];
    const double* p = cols + (d.dn + 1) * stride + GroupRow(in, m0, d.dm, kLanes);
#pragma GCC unroll 8
    for (std::int64_t c = 0; c < kChains; ++c) acc[c] += Load(p + c * kWidth);
  }
  for (std::int64_t j = 0; j < es; ++j) {
    const std::int64_t row = GroupRow(in, m0, in.edge[j].dm, kLanes);
    rows[static_cast<std::size_t>(j)] = row;
    leave[static_cast<std::size_t>(j)] = (in.edge[j].dn + 1) * stride + row;
    enter[static_cast<std::size_t>(j)] = -in.edge[j].dn * stride + row;
  }
  const std::int64_t* leave_at = leave.data();
  const std::int64_t* enter_at = enter.data();
  for (std::int64_t n = 0;; ++n) {
    StoreColumn<kChains>(in, m0, lanes, lo, hi, n, acc);
    if (n + 1 >= in.gn) break;
    const std::int64_t next = n + 1;
    if (next >= lo_n && next < hi_n) {
      const double* base = cols + next * stride;
      for (std::int64_t j = 0; j < es; ++j) {
        const double* out = base + leave_at[j];
        const double* into = base + enter_at[j];
#pragma GCC unroll 8
        for (std::int64_t c = 0; c < kChains; ++c) acc[c] -= Load(out + c * kWidth);
#pragma GCC unroll 8
        for (std::int64_t c = 0; c < kChains; ++c) acc[c] += Load(into + c * kWidth);
      }
    } else {
      // Border columns: an edge node beyond the row's ends reads the zero column.
      for (std::int64_t j = 0; j < es; ++j) {
        const std::int64_t a = in.edge[j].dn;
        const std::int64_t row = rows[static_cast<std::size_t>(j)];
        const double* out = cols + Column(in, next + a) * stride + row;
        const double* into = cols + Column(in, next - a - 1) * stride + row;
#pragma GCC unroll 8
        for (std::int64_t c = 0; c < kChains; ++c) acc[c] -= Load(out + c * kWidth);
#pragma GCC unroll 8
        for (std::int64_t c = 0; c < kChains; ++c) acc[c] += Load(into + c * kWidth);
      }
    }
  }
}

}  // namespace

std::int64_t SlideVectorRows() { return kWidth; }

void SlideRows(const SlideInput& in, std::int64_t m0, std::int64_t vectors) {
  switch (std::clamp<std::int64_t>(vectors, 1, kMaxChains)) {
    case 1:
      SlideGroup<1>(in, m0);
      break;
    case 2:
      SlideGroup<2>(in, m0);
      break;
    case 3:
      SlideGroup<3>(in, m0);
      break;
    default:
      SlideGroup<4>(in, m0);
      break;
  }
}

}  // namespace vorlen::VORLEN_ISA_NS

#include "base/isa_end.h"
