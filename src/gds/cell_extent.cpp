#include "gds/cell_extent.h"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/message_log.h"

namespace vorlen {

namespace {

struct Frame {
  GdsCell* cell;
  GdsTransform transform;
  PointTransformer transformer;
  GdsBox box;
  std::size_t next_sref = 0;
  std::size_t next_aref = 0;
  std::int64_t next_point = 0;  // index into the lattice of arefs[next_aref]

  Frame(GdsCell* c, const GdsTransform& t) : cell(c), transform(t), transformer(t) {
    // The cell's own origin is always inside its extent.
    box = GdsBox{0, 0, 0, 0};
    for (const GdsBoundary& b : cell->boundaries) ExtendBox(box, b.box);
    box = TransformBox(box, transform);
  }
};

// The box of a known cell for the remaining lattice points of an AREF, from `first` on.
// Every instance differs only in its offset, so the linear part of the box is made once
// and then moved to each point: the same numbers TransformBox gives per instance.
void ExtendByKnownLattice(Frame& f, const GdsAref& aref, std::int64_t first) {
  const ArefLatticePoints lattice = ArefLattice(aref);
  GdsTransform child = ChildTransform(f.transform, aref, GdsPoint{});
  child.offset = {};
  const GdsBox local = TransformBox(aref.target->extent, child);
  for (std::int64_t k = first; k < lattice.Count(); ++k) {
    const int c = static_cast<int>(k / lattice.rows), r = static_cast<int>(k % lattice.rows);
    const GdsPoint at = f.transformer.Apply(lattice.Point(c, r));
    ExtendBox(f.box, {SaturatingAdd(local.min_x, at.x), SaturatingAdd(local.min_y, at.y),
                      SaturatingAdd(local.max_x, at.x), SaturatingAdd(local.max_y, at.y)});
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
