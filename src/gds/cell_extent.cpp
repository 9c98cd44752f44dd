#include "gds/cell_extent.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/message_log.h"

namespace vorlen {

namespace {

// The box of a cell's own boundaries and its origin, which is always inside its extent.
GdsBox OwnBox(const GdsCell& cell) {
  const auto& list = cell.boundaries;
  const std::size_t boxed = std::min(cell.boxed_boundaries, list.size());
  GdsBox box = boxed > 0 ? cell.boundaries_box : GdsBox{0, 0, 0, 0};
  for (std::size_t i = boxed; i < list.size(); ++i) ExtendBox(box, list[i].box());
  return box;
}

struct Frame {
  GdsCell* cell;
  GdsTransform transform;
  PointTransformer transformer;
  GdsBox box;
  std::size_t next_sref = 0;
  std::size_t next_aref = 0;
  std::int64_t next_point = 0;  // index into the lattice of arefs[next_aref]

  Frame(GdsCell* c, const GdsTransform& t) : cell(c), transform(t), transformer(t) {
    box = TransformBox(OwnBox(*cell), transform);
  }
};



int Sign(double v) { return (v > 0) - (v < 0); }

// Whether a coordinate of the placed lattice point moves one way only along a lattice
// direction (dx, dy): the truncated lattice coordinates are monotone along it, and so is
// the placement's a * x + b * y when the two terms never pull against each other.
bool Monotone(double a, double b, double dx, double dy) {
  return Sign(a) * Sign(dx) * Sign(b) * Sign(dy) >= 0;
}

// Visits every lattice point of the rectangle that can hold an extreme of the placed
// coordinates X = xa * x + xb * y and Y = ya * x + yb * y. Without the truncations these
// are affine in (c, r), with their extremes on corners; the truncations move a value by
// less than |a| + |b| + 1, so an extreme lies where the affine value is within twice
// that of the corner's. Those points form a band along an edge of the rectangle, found
// column by column (or row by row) without visiting the rest.
template <typename Visit>
void VisitNearExtremes(const ArefLatticePoints& l, const std::array<double, 4>& k, int c_lo,
                       int c_hi, int r_lo, int r_hi, Visit&& visit) {
  struct Band {
    double v0, gc, gr, threshold;
    bool above;  // v >= threshold, else v <= threshold
  };
  std::vector<Band> bands;
  for (int axis = 0; axis < 2; ++axis) {
    const double a = k[2 * axis], b = k[2 * axis + 1];
    const double v0 = a * l.x0 + b * l.y0;
    const double gc = a * l.column_dx + b * l.column_dy;
    const double gr = a * l.row_dx + b * l.row_dy;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int c : {c_lo, c_hi}) {
      for (int r : {r_lo, r_hi}) {
        const double v = v0 + gc * c + gr * r;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    // Slack for the truncations, plus the rounding of all this arithmetic.
    const double slack = 2.0 * (std::fabs(a) + std::fabs(b) + 2.0) +
                         1e-9 * (std::fabs(lo) + std::fabs(hi) + 1.0);
    bands.push_back({v0, gc, gr, hi - slack, true});
    bands.push_back({v0, gc, gr, lo + slack, false});
  }
  // Walk the dimension along which the bands are widest, and cut the other by them.
  double narrow_c = HUGE_VAL, narrow_r = HUGE_VAL;
  for (const Band& b : bands) {
    narrow_c = std::min(narrow_c, std::fabs(b.gc));
    narrow_r = std::min(narrow_r, std::fabs(b.gr));
  }
  const bool outer_is_column = narrow_r >= narrow_c;
  const int o_lo = outer_is_column ? c_lo : r_lo, o_hi = outer_is_column ? c_hi : r_hi;
  const int i_lo = outer_is_column ? r_lo : c_lo, i_hi = outer_is_column ? r_hi : c_hi;
  for (int o = o_lo; o <= o_hi; ++o) {
    for (const Band& b : bands) {
      const double g_outer = outer_is_column ? b.gc : b.gr;
      const double g_inner = outer_is_column ? b.gr : b.gc;
      // g_inner * i >= rest (above) or <= rest (below).
      const double rest = b.threshold - b.v0 - g_outer * o;
      double from = i_lo, to = i_hi;
      if (g_inner == 0.0) {
        if (b.above ? 0.0 < rest : 0.0 > rest) continue;
      } else {
        const double bound = rest / g_inner;
        if (b.above == (g_inner > 0)) from = std::max(from, std::floor(bound) - 1);
        else to = std::min(to, std::ceil(bound) + 1);
      }
      if (!(from <= to)) continue;
      for (int i = static_cast<int>(from); i <= static_cast<int>(to); ++i) {
        if (outer_is_column) visit(o, i);
        else visit(i, o);
      }
    }
  }
}

// Extends the frame's box by the instances (c, r) of a known cell in the rectangle
// [c_lo, c_hi] x [r_lo, r_hi] of the lattice. Every instance box is the same linear box
// moved to the instance's point, so the union only needs the least and greatest point.
// Where the point moves one way only along columns (rows), the extremes lie on the first
// or last column (row), and the others need not be visited: an array of billions of
// instances costs a few box transforms, with exactly the result of visiting them all.
void ExtendByLatticeRect(Frame& f, const ArefLatticePoints& l, const GdsBox& local, int c_lo,
                         int c_hi, int r_lo, int r_hi) {
  if (c_lo > c_hi || r_lo > r_hi) return;
  const GdsTransform& t = f.transform;
  const double cs = std::cos(t.angle), sn = std::sin(t.angle);
  const double ys = t.reflect ? -1.0 : 1.0;
  // X = (x cs - ys y sn) M and Y = (ys y cs + x sn) M, before truncation and offset.
  const double xa = cs * t.mag, xb = -ys * sn * t.mag, ya = sn * t.mag, yb = ys * cs * t.mag;
  const bool by_column = Monotone(xa, xb, l.column_dx, l.column_dy) &&
                         Monotone(ya, yb, l.column_dx, l.column_dy);
  const bool by_row = Monotone(xa, xb, l.row_dx, l.row_dy) && Monotone(ya, yb, l.row_dx, l.row_dy);
  GdsBox points;
  auto visit = [&](int c, int r) {
    const GdsPoint at = f.transformer.Apply(l.Point(c, r));
    points.min_x = std::min(points.min_x, at.x);
    points.min_y = std::min(points.min_y, at.y);
    points.max_x = std::max(points.max_x, at.x);
    points.max_y = std::max(points.max_y, at.y);
  };
  if (by_column || by_row) {
    const int c_step = by_column ? std::max(1, c_hi - c_lo) : 1;
    const int r_step = by_row ? std::max(1, r_hi - r_lo) : 1;
    for (int c = c_lo; c <= c_hi; c += c_step)
      for (int r = r_lo; r <= r_hi; r += r_step) visit(c, r);
  } else {
    VisitNearExtremes(l, {xa, xb, ya, yb}, c_lo, c_hi, r_lo, r_hi, visit);
  }
  ExtendBox(f.box, {SaturatingAdd(local.min_x, points.min_x), SaturatingAdd(local.min_y, points.min_y),
                    SaturatingAdd(local.max_x, points.max_x), SaturatingAdd(local.max_y, points.max_y)});
}

// The box of a known cell for the lattice points of an AREF from index `first` on
// (columns outer, rows inner): the rest of the first column, then the whole columns.
void ExtendByKnownLattice(Frame& f, const GdsAref& aref, std::int64_t first) {
  const ArefLatticePoints lattice = ArefLattice(aref);
  GdsTransform child = ChildTransform(f.transform, aref, GdsPoint{});
  child.offset = {};
  const GdsBox local = TransformBox(aref.target->extent, child);
  const int c0 = static_cast<int>(first / lattice.rows);
  const int r0 = static_cast<int>(first % lattice.rows);
  if (r0 == 0) {
    ExtendByLatticeRect(f, lattice, local, c0, lattice.columns - 1, 0, lattice.rows - 1);
  } else {
    ExtendByLatticeRect(f, lattice, local, c0, c0, r0, lattice.rows - 1);
    ExtendByLatticeRect(f, lattice, local, c0 + 1, lattice.columns - 1, 0, lattice.rows - 1);
  }
}

std::string Chain(const std::vector<Frame>& stack, const GdsCell* repeated) {
  std::string text;
  bool started = false;
  for (const Frame& f : stack) {
    if (f.cell == repeated) started = true;
    if (started) text += PrintableName(f.cell->name) + " -> ";
  }
  return text + PrintableName(repeated->name);
}

}  // namespace

std::optional<GdsBox> CellExtent(GdsCell& root, const GdsTransform& transform,
                                 GdsCycle* cycle) {
  if (root.extent_known) return TransformBox(root.extent, transform);
  std::vector<Frame> stack;
  std::unordered_set<const GdsCell*> open;
  stack.emplace_back(&root, transform);
  open.insert(&root);

  // Enters target with the child transform, or reports the cycle; false on a cycle.
  auto enter = [&](GdsCell* target, const GdsTransform& child) {
    if (open.count(target) != 0) {
      if (cycle != nullptr) *cycle = {PrintableName(target->name), Chain(stack, target)};
      return false;
    }
    open.insert(target);
    stack.emplace_back(target, child);
    return true;
  };

  for (;;) {
    Frame& f = stack.back();
    GdsCell& cell = *f.cell;
    if (f.next_sref < cell.srefs.size()) {
      const GdsSref& s = cell.srefs[f.next_sref++];
      const GdsTransform child = ChildTransform(f.transform, s, s.origin);
      if (s.target->extent_known) {
        ExtendBox(f.box, TransformBox(s.target->extent, child));
      } else if (!enter(s.target, child)) {
        return std::nullopt;
      }
      continue;
    }
    if (f.next_aref < cell.arefs.size()) {
      const GdsAref& a = cell.arefs[f.next_aref];
      const ArefLatticePoints lattice = ArefLattice(a);
      if (f.next_point >= lattice.Count()) {
        ++f.next_aref;
        f.next_point = 0;
        continue;
      }
      if (a.target->extent_known) {
        ExtendByKnownLattice(f, a, f.next_point);
        ++f.next_aref;
        f.next_point = 0;
        continue;
      }
      const std::int64_t k = f.next_point++;
      const GdsPoint at = lattice.Point(static_cast<int>(k / lattice.rows),
                                        static_cast<int>(k % lattice.rows));
      if (!enter(a.target, ChildTransform(f.transform, a, at))) return std::nullopt;
      continue;
    }
    // All placements done: cache the extent in the cell's own coordinates.
    cell.extent = TransformBox(f.box, f.transform, /*inverse=*/true);
    cell.extent_known = true;
    const GdsBox done = f.box;
    open.erase(&cell);
    stack.pop_back();
    if (stack.empty()) return done;
    ExtendBox(stack.back().box, done);
  }
}

int ReportCellExtents(GdsDatabase& database, MessageLog& log) {
  log.AddLine("");
  log.AddLine("CELLS IN DATABASE (database units):");
  for (const auto& cell : database.cells) {
    GdsCycle cycle;
    if (!CellExtent(*cell, GdsTransform{}, &cycle)) {
      log.AddLine(fmt::format("ERROR: Cell {} places itself through {}", cycle.cell, cycle.chain));
      return 30;
    }
    const GdsBox& e = cell->extent;
    log.AddLine(fmt::format("--> \"{:s}\" with size dx = {:d} by dy = {:d}",
                            PrintableName(cell->name), SaturatingSub(e.max_x, e.min_x),
                            SaturatingSub(e.max_y, e.min_y)));
  }
  return 0;
}

}  // namespace vorlen
