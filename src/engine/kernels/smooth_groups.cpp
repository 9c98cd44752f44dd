// The sliding disc sums of SmoothTop, built once per instruction set.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/smooth_kernel.h"

#include "base/isa_begin.h"

namespace vorlen::VORLEN_ISA_NS {

using namespace smooth;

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

void SlideGroups(const SlideInput& in, std::int64_t g_begin,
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

}  // namespace vorlen::VORLEN_ISA_NS

#include "base/isa_end.h"
