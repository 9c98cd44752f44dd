#pragma once
// The sliding disc sums of SmoothTop for groups of rows, as a template over the
// instruction set it is built for. The arithmetic is plain vector code that any instruction
// set runs with the same results bit for bit; a translation unit built for an instruction
// set (by its compiler flags, or a target attribute on the function that calls it, into
// which the kernel is inlined) instantiates SlideGroups<that set>, so that the instances of
// different sets never share a symbol.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/layer_ops.h"

namespace vorlen::smooth {

enum class SmoothIsa { kBaseline, kAvx };

// The sliding sums of a group of kLanes neighbouring rows run side by side, one lane per
// row, in vectors of four doubles: every lane still does its own row's additions in the
// serial order, so the result is the same bit for bit as one row at a time.
constexpr std::int64_t kLanes = 16;
constexpr std::int64_t kVectors = kLanes / 4;
typedef double Double4 __attribute__((vector_size(32), aligned(8)));

// The layer's tops as doubles, transposed so that the same node column of neighbouring
// rows is contiguous: column c (node n = c - 1) holds rows -kLanes .. grid_m + kLanes - 1.
// Columns 0 and grid_n + 1 and the rows outside the grid are +0.0. A node outside the grid
// then reads +0.0 instead of being skipped, which leaves the sum unchanged: the running
// sum starts at +0.0 and can never become -0.0 (in round-to-nearest, x + y is -0.0 only
// when both are -0.0, x - y only when x is -0.0 and y is +0.0), and s + 0.0 = s - 0.0 = s
// for every other s.
struct SlideInput {
  const float* columns = nullptr;  // points at row 0 of column 0
  std::int64_t stride = 0;         // doubles per column
  std::int64_t gn = 0, gm = 0;
  std::int64_t inner_lo = 1, inner_hi = 0;  // columns where every edge node lies in the row
  const NodeOffset* first_disc = nullptr;   // disc offsets with 0 <= dn < grid_n
  std::int64_t first_disc_size = 0;
  const NodeOffset* edge = nullptr;
  std::int64_t edge_size = 0;
  std::int64_t min_b = 0;                // smallest row offset of the disc and edge lists
  std::int64_t b_count = 0;              // row offsets min_b .. min_b + b_count - 1
  const std::int32_t* prefix = nullptr;  // per column n: b_count + 1 running counts
  const float* bottom = nullptr;
  float* top = nullptr;
};

// Offset into a column of the first of the group's rows at row offset b; a group that
// lies wholly outside the grid at that offset reads the zero rows below row 0.
inline std::int64_t GroupRow(const SlideInput& in, std::int64_t m0, std::int64_t b) {
  const std::int64_t first = m0 + b;
  if (first + kLanes - 1 < 0 || first >= in.gm) return -kLanes;
  return first;
}

inline std::int64_t Column(const SlideInput& in, std::int64_t n) {
  return (n >= 0 && n < in.gn) ? n + 1 : 0;  // column 0 holds zeros
}

typedef float Float4 __attribute__((vector_size(16), aligned(4)));

// Four floats widened to doubles (exactly). Plain vector code: built for AVX it becomes one
// vcvtps2pd, built for the baseline two cvtps2pd, the same doubles either way.
[[gnu::always_inline]] inline void Widen(const float* p, Double4& out) {
  out = __builtin_convertvector(*reinterpret_cast<const Float4*>(p), Double4);
}

// The averages of column n of the group's rows become the new tops (never below the
// bottom).
[[gnu::always_inline]] inline void StoreColumn(const SlideInput& in, std::int64_t m0,
                                               std::int64_t lanes, const std::int64_t* lo,
                                               const std::int64_t* hi, std::int64_t n,
                                               const double* sums) {
  const std::int32_t* p = in.prefix + n * (in.b_count + 1);
  for (std::int64_t k = 0; k < lanes; ++k) {
    const std::int64_t count = p[hi[k]] - p[lo[k]];
    const float average = static_cast<float>(sums[k] / static_cast<double>(count));
    const std::size_t i = static_cast<std::size_t>((m0 + k) * in.gn + n);
    in.top[i] = in.bottom[i] > average ? in.bottom[i] : average;
  }
}

#define VORLEN_SLIDE4(op, p) \
  {                          \
    Double4 t;               \
    Widen((p), t);           \
    s0 op t;                 \
    Widen((p) + 4, t);       \
    s1 op t;                 \
    Widen((p) + 8, t);       \
    s2 op t;                 \
    Widen((p) + 12, t);      \
    s3 op t;                 \
  }

template <SmoothIsa kIsa>
[[gnu::always_inline]] inline void SlideGroups(const SlideInput& in, std::int64_t g_begin,
                                               std::int64_t g_end) {
  const std::int64_t es = in.edge_size;
  std::vector<std::int64_t> rows(static_cast<std::size_t>(es));
  std::vector<std::int64_t> leave(rows.size()), enter(rows.size());
  std::int64_t lo[kLanes], hi[kLanes];
  double sums[kLanes];
  const float* cols = in.columns;
  const std::int64_t stride = in.stride;
  const std::int64_t lo_n = std::min(std::max<std::int64_t>(in.inner_lo, 1), in.gn);
  const std::int64_t hi_n = std::max(lo_n, std::min(in.inner_hi, in.gn));
  for (std::int64_t g = g_begin; g < g_end; ++g) {
    const std::int64_t m0 = g * kLanes;
    const std::int64_t lanes = std::min(kLanes, in.gm - m0);
    // Range of row offsets whose rows lie inside the grid, per lane, as prefix indices.
    for (std::int64_t k = 0; k < kLanes; ++k) {
      const std::int64_t m = std::min(m0 + k, in.gm - 1);
      lo[k] = std::clamp<std::int64_t>(-m - in.min_b, 0, in.b_count);
      hi[k] = std::clamp<std::int64_t>(in.gm - m - in.min_b, 0, in.b_count);
    }
    Double4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (std::int64_t j = 0; j < in.first_disc_size; ++j) {  // the full disc at n = 0
      const NodeOffset d = in.first_disc[j];
      const float* p = cols + (d.dn + 1) * stride + GroupRow(in, m0, d.dm);
      VORLEN_SLIDE4(+=, p)
    }
    for (std::int64_t j = 0; j < es; ++j) {
      const std::int64_t row = GroupRow(in, m0, in.edge[j].dm);
      rows[static_cast<std::size_t>(j)] = row;
      leave[static_cast<std::size_t>(j)] = (in.edge[j].dn + 1) * stride + row;
      enter[static_cast<std::size_t>(j)] = -in.edge[j].dn * stride + row;
    }
    const std::int64_t* leave_at = leave.data();
    const std::int64_t* enter_at = enter.data();
    for (std::int64_t n = 0;; ++n) {
      for (int k = 0; k < 4; ++k) {
        sums[k] = s0[k];
        sums[4 + k] = s1[k];
        sums[8 + k] = s2[k];
        sums[12 + k] = s3[k];
      }
      StoreColumn(in, m0, lanes, lo, hi, n, sums);
      if (n + 1 >= in.gn) break;
      const std::int64_t next = n + 1;
      if (next >= lo_n && next < hi_n) {
        const float* base = cols + next * stride;
        for (std::int64_t j = 0; j < es; ++j) {
          VORLEN_SLIDE4(-=, base + leave_at[j])
          VORLEN_SLIDE4(+=, base + enter_at[j])
        }
      } else {
        // Border columns: an edge node beyond the row's ends reads the zero column.
        for (std::int64_t j = 0; j < es; ++j) {
          const std::int64_t a = in.edge[j].dn;
          const std::int64_t row = rows[static_cast<std::size_t>(j)];
          VORLEN_SLIDE4(-=, cols + Column(in, next + a) * stride + row)
          VORLEN_SLIDE4(+=, cols + Column(in, next - a - 1) * stride + row)
        }
      }
    }
  }
}

#undef VORLEN_SLIDE4

}  // namespace vorlen::smooth
