// The surface offset shared by deposition and etch: move every node along its normal,
// triangulate the moved grid and resample it on the grid again.
//
// The resampling keeps, per node, the first height written and then the larger (growth)
// or smaller (cut) one. Because a first height of exactly 0.0 counts as "no height yet",
// the result depends on the order in which triangles reach a node. The parallel version
// therefore splits the grid into bands of node rows; each band walks all triangles that
// can reach it in the serial triangle order and writes only its own rows, so every node
// sees the same sequence of heights as in the serial loop.
//
// The loops themselves are kernels built for each instruction set (kernels/offset_kernels.h).
// Everything here is arranged so that no large array is allocated, cleared or copied on the
// calling thread alone: the scratch arrays come unwritten from large blocks and each band
// clears and first touches its own rows.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/large_blocks.h"
#include "base/parallel.h"
#include "engine/kernels/offset_kernels.h"
#include "engine/nearest_node.h"
#include "engine/surface_steps.h"

namespace vorlen {

namespace {

// trunc(v) as an index. Values beyond any grid are clamped first, which keeps every
// range the same as with unbounded integers and lets no huge float reach an int cast;
// a NaN has no index at all.
inline bool TruncIndex(float v, std::int32_t& out) {
  constexpr float kLimit = 1.0e9f;
  if (std::isnan(v)) return false;
  out = static_cast<std::int32_t>(std::clamp(v, -kLimit, kLimit));  // toward zero
  return true;
}

// An array of T whose entries hold no particular values: large ones are kept blocks
// (TakeBlock), so a step at a large grid does not map, fault in and unmap some 60 MB each
// time.
template <typename T>
class Unwritten {
 public:
  explicit Unwritten(std::size_t count) : bytes_(count * sizeof(T)) {
    if (bytes_ < LargeBlockAllocator<T>::kThreshold) {
      data_ = static_cast<T*>(::operator new(bytes_));
    } else {
      data_ = static_cast<T*>(TakeBlock(bytes_, BlockFill::kAnyBytes));
    }
  }
  ~Unwritten() {
    if (bytes_ < LargeBlockAllocator<T>::kThreshold) {
      ::operator delete(data_);
    } else {
      GiveBlock(data_);
    }
  }
  Unwritten(const Unwritten&) = delete;
  Unwritten& operator=(const Unwritten&) = delete;
  T* get() const { return data_; }

 private:
  std::size_t bytes_;
  T* data_ = nullptr;
};

// Row blocks for the loops that cost the same per row: a few per thread, taken by whichever
// thread is free, so that one the system holds back does not make the others wait.
template <typename Body>
void ForRowBlocks(std::int32_t rows, Body&& body) {
  const std::int64_t parts =
      std::max<std::int64_t>(1, std::min<std::int64_t>(4 * std::int64_t{ThreadCount()}, rows));
  ParallelForBlocks(rows, parts, [&](std::int64_t begin, std::int64_t end) {
    body(static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end));
  });
}

// FillGaps from scratch into result, both count floats; row_gap holds the unset nodes per
// row, gaps their sum. Without copy_full_rows the rows without unset nodes are left as they
// are.
void FillGapsInto(std::int32_t grid_n, std::int32_t grid_m, float spacing,
                  std::span<const GridOffset> offsets, float* result, const float* scratch,
                  const std::int32_t* row_gap, std::int64_t gaps, bool copy_full_rows) {
  const std::size_t count = static_cast<std::size_t>(grid_n) * grid_m;
  auto set = [&](std::int32_t n, std::int32_t m) {
    return !(scratch[static_cast<std::size_t>(m) * grid_n + n] == 0.0f);  // NaN counts as set
  };
  auto value = [&](std::int32_t n, std::int32_t m) {
    return scratch[static_cast<std::size_t>(m) * grid_n + n];
  };

  // Nodes (and their rows) that no ray reaches, left for the table walk; the ray pass
  // writes both for the rows it visits.
  Unwritten<std::uint8_t> pending(count);
  std::vector<std::uint8_t> row_pending(grid_m);

  // A ray's P1 is the first set node along it and P2 the first set node beyond P1. A few
  // holes are cheapest to walk node by node. Many holes can make that walk long for every
  // node of a large hole, so then each node is told the nearest set node above and below
  // it in its column, and each row with a hole the nearest set node left and right of
  // every node. Both find the same P1 and P2.
  const bool indexed = gaps > static_cast<std::int64_t>(count / 64);
  std::unique_ptr<Unwritten<std::int32_t>> above, below;
  if (indexed) {
    above = std::make_unique<Unwritten<std::int32_t>>(count);
    below = std::make_unique<Unwritten<std::int32_t>>(count);
    constexpr std::int32_t kColumnBlock = 64;
    ParallelFor(0, (grid_n + kColumnBlock - 1) / kColumnBlock, [&](std::int64_t b) {
      const auto n0 = static_cast<std::int32_t>(b * kColumnBlock);
      const std::int32_t n1 = std::min(grid_n, n0 + kColumnBlock);
      VORLEN_ISA_CALL(ColumnNeighbours,
                      (scratch, grid_n, grid_m, n0, n1, above->get(), below->get()));
    });
  }

  offset::GapInput in;
  in.scratch = scratch;
  in.grid_n = grid_n;
  in.grid_m = grid_m;
  in.spacing = spacing;
  in.row_gap = row_gap;
  in.above = indexed ? above->get() : nullptr;
  in.below = indexed ? below->get() : nullptr;
  in.indexed = indexed;
  in.result = result;
  in.pending = pending.get();
  in.row_pending = row_pending.data();
  in.copy_full_rows = copy_full_rows;
  // Rows one by one: the work lies in the rows with holes, wherever they are.
  ParallelFor(0, grid_m, [&](std::int64_t m) {
    VORLEN_ISA_CALL(FillGapRows,
                    (in, static_cast<std::int32_t>(m), static_cast<std::int32_t>(m + 1)));
  });
  if (std::none_of(row_pending.begin(), row_pending.end(), [](std::uint8_t p) { return p != 0; })) {
    return;
  }

  // The table walk takes S of the first table entry that reaches a set node. Walking the
  // table from its start costs up to the whole table per node, which over a large empty
  // region would never finish. Every entry before the run of the nearest set node's
  // distance reaches no set node (nearest_node.h), so the walk starts at that run; the
  // entries from there on are visited in table order, so ties resolve as before.
  Unwritten<std::uint8_t> target(count);  // every entry written below
  ForRowBlocks(grid_m, [&](std::int32_t m_begin, std::int32_t m_end) {
    VORLEN_ISA_CALL(MarkSetNodes,
                    (scratch, target.get(), static_cast<std::int64_t>(m_begin) * grid_n,
                     static_cast<std::int64_t>(m_end) * grid_n));
  });
  const KeptArray<std::int32_t> squared =
      SquaredDistanceToNearest(grid_n, grid_m, target.get(), true);
  if (!squared) return;  // nothing set anywhere: everything stays 0.0
  const std::uint8_t* is_pending = pending.get();
  ParallelFor(0, grid_m, [&](std::int64_t mi) {
    if (!row_pending[mi]) return;
    const auto m = static_cast<std::int32_t>(mi);
    for (std::int32_t n = 0; n < grid_n; ++n) {
      const std::size_t i = static_cast<std::size_t>(m) * grid_n + n;
      if (!is_pending[i]) continue;
      const float nearest = OffsetTableDistance(squared[i], spacing);
      auto o = std::lower_bound(offsets.begin(), offsets.end(), nearest,
                                [](const GridOffset& e, float d) { return e.distance < d; });
      for (; o != offsets.end(); ++o) {
        const std::int32_t qn = n + o->dn, qm = m + o->dm;
        if (qn < 0 || qn >= grid_n || qm < 0 || qm >= grid_m) continue;
        if (set(qn, qm)) {
          result[i] = value(qn, qm);
          break;
        }
      }
    }
  });
}

}  // namespace

void NodeNormals(std::int32_t grid_n, std::int32_t grid_m, float spacing,
                 const std::vector<float>& surface, std::vector<float>& normals) {
  normals.resize(3 * static_cast<std::size_t>(grid_n) * grid_m);
  ForRowBlocks(grid_m, [&](std::int32_t m_begin, std::int32_t m_end) {
    VORLEN_ISA_CALL(NormalRows,
                    (grid_n, grid_m, spacing, surface.data(), normals.data(), m_begin, m_end));
  });
}

void FillGaps(std::int32_t grid_n, std::int32_t grid_m, float spacing,
              std::span<const GridOffset> offsets, std::vector<float>& result,
              const std::vector<float>& scratch) {
  const std::size_t count = static_cast<std::size_t>(grid_n) * grid_m;
  result.resize(count);  // every entry is written below
  // The nodes to fill per row; most surfaces have few.
  std::vector<std::int32_t> row_gap(grid_m);
  ForRowBlocks(grid_m, [&](std::int32_t m_begin, std::int32_t m_end) {
    VORLEN_ISA_CALL(CountUnsetRows, (scratch.data(), grid_n, m_begin, m_end, row_gap.data()));
  });
  std::int64_t gaps = 0;
  for (const std::int32_t g : row_gap) gaps += g;
  if (gaps == 0) {
    std::copy(scratch.begin(), scratch.begin() + count, result.begin());
    return;
  }
  FillGapsInto(grid_n, grid_m, spacing, offsets, result.data(), scratch.data(), row_gap.data(),
               gaps, true);
}

void OffsetSurface(const LayerStack& stack, float* result, const float* surface, float distance,
                   float lateral) {
  const std::int32_t grid_n = stack.grid.grid_n;
  const std::int32_t grid_m = stack.grid.grid_m;
  const float spacing = stack.grid.spacing;
  const std::size_t count = static_cast<std::size_t>(grid_n) * grid_m;
  if (count == 0) return;

  // The moved nodes, and per cell row the node rows its triangles can reach at most
  // (a cheap bound that lets a band skip rows it cannot see).
  // The normals are used once, to move the nodes, so they are not kept in an array of
  // their own; NodeNormals gives the same values.
  Unwritten<float> moved(3 * count);
  std::vector<float> row_min_y(grid_m), row_max_y(grid_m);
  std::vector<std::uint8_t> row_unbounded(grid_m);
  offset::MoveInput move;
  move.surface = surface;
  move.grid_n = grid_n;
  move.grid_m = grid_m;
  move.spacing = spacing;
  move.lateral = lateral;
  move.distance = distance;
  move.x = moved.get();
  move.y = moved.get() + count;
  move.z = moved.get() + 2 * count;
  move.row_min_y = row_min_y.data();
  move.row_max_y = row_max_y.data();
  move.row_unbounded = row_unbounded.data();
  ForRowBlocks(grid_m, [&](std::int32_t m_begin, std::int32_t m_end) {
    VORLEN_ISA_CALL(MoveNodeRows, (move, m_begin, m_end));
  });
  const std::int32_t cell_rows = std::max(0, grid_m - 1);
  std::vector<std::int32_t> cell_row_lo(cell_rows), cell_row_hi(cell_rows);
  for (std::int32_t m = 0; m < cell_rows; ++m) {
    std::int32_t lo = 0, hi = grid_m - 1;
    if (!row_unbounded[m] && !row_unbounded[m + 1]) {
      std::int32_t t_lo, t_hi;
      if (TruncIndex(std::min(row_min_y[m], row_min_y[m + 1]) / spacing, t_lo) &&
          TruncIndex(std::max(row_max_y[m], row_max_y[m + 1]) / spacing, t_hi)) {
        lo = std::max(0, t_lo);
        hi = std::min(grid_m - 1, t_hi + 1);
      }
    }
    cell_row_lo[m] = lo;
    cell_row_hi[m] = hi;
  }

  // The scratch heights are the result array itself: most surfaces leave no node unset,
  // and then nothing is left to do.
  offset::ResampleInput in;
  in.x = move.x;
  in.y = move.y;
  in.z = move.z;
  in.cell_row_lo = cell_row_lo.data();
  in.cell_row_hi = cell_row_hi.data();
  in.grid_n = grid_n;
  in.grid_m = grid_m;
  in.spacing = spacing;
  in.keep_larger = !(distance < 0.0f);
  in.heights = result;
  // Bands cost what their triangles cost, which varies with the surface (and with what
  // else the machine runs), so there are a few bands per thread, each taken by the next
  // thread that is free (ParallelFor hands out that many chunks). A band also makes the
  // triangles of the cell rows just outside it, so bands are kept tall enough for that to
  // stay a small share.
  const std::int32_t threads = std::max(1, std::min(ThreadCount(), grid_m));
  constexpr std::int32_t kBandsPerThread = 4, kMinBandRows = 32;
  const std::int32_t bands =
      threads == 1 ? 1
                   : std::max(threads, std::min(kBandsPerThread * threads, grid_m / kMinBandRows));
  std::vector<std::int64_t> band_unset(static_cast<std::size_t>(bands));
  std::vector<std::int32_t> row_gap(grid_m);
  in.row_unset = row_gap.data();
  ParallelFor(0, bands, [&](std::int64_t b) {
    const auto row_begin = static_cast<std::int32_t>(BlockStart(grid_m, bands, b));
    const auto row_end = static_cast<std::int32_t>(BlockStart(grid_m, bands, b + 1));
    band_unset[b] = VORLEN_ISA_CALL(ResampleRows, (in, row_begin, row_end));
  });
  std::int64_t gaps = 0;
  for (const std::int64_t g : band_unset) gaps += g;
  if (gaps == 0) return;

  // FillGaps reads the resampled heights while it fills the unset nodes: the filled values
  // go to an array of their own first, written only in the rows with unset nodes, and then
  // into place.
  Unwritten<float> filled(count);
  FillGapsInto(grid_n, grid_m, spacing, stack.tables.offsets, filled.get(), result, row_gap.data(),
               gaps, false);
  const float* fill = filled.get();
  ParallelFor(0, grid_m, [&](std::int64_t m) {
    if (!row_gap[m]) return;
    const std::size_t row = static_cast<std::size_t>(m) * grid_n;
    for (std::size_t i = row; i < row + static_cast<std::size_t>(grid_n); ++i) {
      if (result[i] == 0.0f) result[i] = fill[i];
    }
  });
}

void OffsetSurface(const LayerStack& stack, std::vector<float>& result,
                   const std::vector<float>& surface, float distance, float lateral) {
  const std::size_t count = static_cast<std::size_t>(stack.grid.grid_n) * stack.grid.grid_m;
  if (result.size() != count) result.assign(count, 0.0f);
  OffsetSurface(stack, result.data(), surface.data(), distance, lateral);
}

}  // namespace vorlen
