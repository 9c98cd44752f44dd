#include "gds/mask_polygons.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/message_log.h"
#include "gds/gds_transform.h"

namespace vorlen {

namespace {

constexpr std::size_t kMaxPolygons = 10'000'000;

// The double-to-integer conversion of the extraction area, refusing what does not fit
// instead of saturating: a window that large is a mistake in the inputs.
std::optional<std::int64_t> CheckedTruncate(double value) {
  if (!std::isfinite(value) || value >= 9223372036854775808.0 ||
      value < -9223372036854775808.0)
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

struct Area {
  std::int64_t min_x, min_y, max_x, max_y;
  bool Overlaps(const GdsBox& b) const {
    return min_x < b.max_x && max_x > b.min_x && max_y > b.min_y && min_y < b.max_y;
  }
};

struct FlattenContext {
  std::vector<GdsPolygon> output;
  Area area{};
  std::int64_t min_size = 0;
  std::int64_t skipped = 0;
  std::size_t max_depth = 0;  // guard against a hand-built database that holds a cycle
};

// The instances of one AREF that can touch the area: a rectangle of columns and rows.
struct LatticeRange {
  int c_lo = 0, c_hi = -1, r_lo = 0, r_hi = -1;  // inclusive; empty when hi < lo
};

struct Frame {
  const GdsCell* cell;
  GdsTransform transform;
  PointTransformer transformer;
  std::size_t next_sref = 0;
  std::size_t next_aref = 0;
  bool aref_started = false;  // range, c and r below belong to arefs[next_aref]
  LatticeRange range;
  int c = 0, r = 0;
  GdsTransform linear;  // the AREF's child transform without its offset
  GdsBox local;         // the target's extent under `linear`
  Frame(const GdsCell* cell_, const GdsTransform& t) : cell(cell_), transform(t), transformer(t) {}
};

// The columns and rows whose instances may overlap the area. The lattice point of
// (c, r) followed by the placement is an affine map G(c, r) up to the truncations, which
// move a point by less than 2 |mag| + 2 units; so an instance can only touch the area
// when G(c, r) lies in the area widened by the instance's box and that margin, and the
// preimage of that rectangle bounds the columns and rows to visit. Whatever this cannot
// bound (a flat lattice, values beyond double precision) is visited whole.
LatticeRange CandidateRange(const Area& area, const GdsTransform& t, const ArefLatticePoints& l,
                            const GdsBox& local) {
  LatticeRange all{0, l.columns - 1, 0, l.rows - 1};
  const double cs = std::cos(t.angle), sn = std::sin(t.angle);
  const double ys = t.reflect ? -1.0 : 1.0;
  // Linear part of the placement applied to a lattice vector (x, y).
  auto linear = [&](double x, double y, double& gx, double& gy) {
    gx = (x * cs - ys * y * sn) * t.mag;
    gy = (ys * y * cs + x * sn) * t.mag;
  };
  double g0x, g0y, gcx, gcy, grx, gry;
  linear(l.x0, l.y0, g0x, g0y);
  g0x += static_cast<double>(t.offset.x);
  g0y += static_cast<double>(t.offset.y);
  linear(l.column_dx, l.column_dy, gcx, gcy);
  linear(l.row_dx, l.row_dy, grx, gry);
  const double margin = 2.0 * std::fabs(t.mag) + 2.0;
  const double lo_x = static_cast<double>(area.min_x) - static_cast<double>(local.max_x) - margin;
  const double hi_x = static_cast<double>(area.max_x) - static_cast<double>(local.min_x) + margin;
  const double lo_y = static_cast<double>(area.min_y) - static_cast<double>(local.max_y) - margin;
  const double hi_y = static_cast<double>(area.max_y) - static_cast<double>(local.min_y) + margin;
  // The whole array first: its corners span every instance point (a flat lattice too).
  double min_gx = HUGE_VAL, max_gx = -HUGE_VAL, min_gy = HUGE_VAL, max_gy = -HUGE_VAL;
  for (int c : {0, l.columns - 1}) {
    for (int r : {0, l.rows - 1}) {
      const double gx = g0x + gcx * c + grx * r, gy = g0y + gcy * c + gry * r;
      min_gx = std::min(min_gx, gx);
      max_gx = std::max(max_gx, gx);
      min_gy = std::min(min_gy, gy);
      max_gy = std::max(max_gy, gy);
    }
  }
  const double slack = 1e-9 * (std::fabs(min_gx) + std::fabs(max_gx) + std::fabs(min_gy) +
                               std::fabs(max_gy));
  if (max_gx + slack < lo_x || min_gx - slack > hi_x || max_gy + slack < lo_y ||
      min_gy - slack > hi_y)
    return LatticeRange{};  // no instance comes near the area
  const double det = gcx * gry - grx * gcy;
  const double scale = std::max({std::fabs(gcx), std::fabs(gcy), std::fabs(grx), std::fabs(gry)});
  if (!std::isfinite(det) || !std::isfinite(g0x) || !std::isfinite(g0y) ||
      std::fabs(det) <= 1e-9 * scale * scale)
    return all;
  double c_min = HUGE_VAL, c_max = -HUGE_VAL, r_min = HUGE_VAL, r_max = -HUGE_VAL;
  for (double x : {lo_x, hi_x}) {
    for (double y : {lo_y, hi_y}) {
      const double dx = x - g0x, dy = y - g0y;
      const double c = (dx * gry - dy * grx) / det;
      const double r = (gcx * dy - gcy * dx) / det;
      c_min = std::min(c_min, c);
      c_max = std::max(c_max, c);
      r_min = std::min(r_min, r);
      r_max = std::max(r_max, r);
    }
  }
  if (!std::isfinite(c_min) || !std::isfinite(c_max) || !std::isfinite(r_min) ||
      !std::isfinite(r_max))
    return all;
  auto clamp = [](double v, int hi) {
    return static_cast<int>(std::clamp(v, -1.0, static_cast<double>(hi) + 1.0));
  };
  // One more column and row on each side covers the rounding of this arithmetic.
  LatticeRange range;
  range.c_lo = std::max(0, clamp(std::floor(c_min) - 1, l.columns));
  range.c_hi = std::min(l.columns - 1, clamp(std::ceil(c_max) + 1, l.columns));
  range.r_lo = std::max(0, clamp(std::floor(r_min) - 1, l.rows));
  range.r_hi = std::min(l.rows - 1, clamp(std::ceil(r_max) + 1, l.rows));
  return range;
}

// The cell's own boundaries. True when the polygon limit was reached.
bool FlattenBoundaries(FlattenContext& ctx, const Frame& f) {
  for (const GdsBoundary& b : f.cell->boundaries) {
    const GdsBox box = f.transformer.ApplyBox(b.box());
    if (!ctx.area.Overlaps(box)) continue;
    if (std::min(SaturatingSub(box.max_x, box.min_x), SaturatingSub(box.max_y, box.min_y)) <
        ctx.min_size) {
      ++ctx.skipped;
      continue;
    }
    GdsPolygon& polygon = ctx.output.emplace_back();
    polygon.layer = b.layer;
    polygon.datatype = b.datatype;
    const GdsPointList points = b.points();
    polygon.points.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const GdsPoint p = f.transformer.Apply(points[i]);
      polygon.points[i] = {SaturatingSub(p.x, ctx.area.min_x), SaturatingSub(p.y, ctx.area.min_y)};
    }
    if (ctx.output.size() >= kMaxPolygons) return true;
  }
  return false;
}

// A target whose extent is unknown (never the case after ReadGdsFile) is entered
// without the box test.
bool ChildOverlaps(const FlattenContext& ctx, const GdsCell& target, const GdsTransform& child) {
  return !target.extent_known || ctx.area.Overlaps(TransformBox(target.extent, child));
}

// The walk of the extraction: a cell's own polygons, then each SREF, then each
// AREF instance (columns outer, rows inner), depth first, on a stack of its own. True
// when the polygon limit was reached.
bool FlattenCell(FlattenContext& ctx, const GdsCell& root, const GdsTransform& transform) {
  std::vector<Frame> stack;
  stack.emplace_back(&root, transform);
  if (FlattenBoundaries(ctx, stack.back())) return true;
  auto enter = [&](const GdsCell* target, const GdsTransform& child) {
    if (stack.size() > ctx.max_depth) return false;
    stack.emplace_back(target, child);
    return FlattenBoundaries(ctx, stack.back());
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GdsCell& cell = *f.cell;
    if (f.next_sref < cell.srefs.size()) {
      const GdsSref& s = cell.srefs[f.next_sref++];
      if (s.target == nullptr) continue;
      const GdsTransform child = ChildTransform(f.transform, s, s.origin);
      if (ChildOverlaps(ctx, *s.target, child) && enter(s.target, child)) return true;
      continue;
    }
    if (f.next_aref < cell.arefs.size()) {
      const GdsAref& a = cell.arefs[f.next_aref];
      const ArefLatticePoints lattice = ArefLattice(a);
      if (a.target == nullptr || lattice.Count() == 0) {
        ++f.next_aref;
        continue;
      }
      const bool known = a.target->extent_known;
      if (!f.aref_started) {
        // Instances differ only by their offset: one linear box, moved to each point.
        f.aref_started = true;
        f.linear = ChildTransform(f.transform, a, GdsPoint{});
        f.linear.offset = {};
        f.local = known ? TransformBox(a.target->extent, f.linear) : GdsBox{};
        f.range = known ? CandidateRange(ctx.area, f.transform, lattice, f.local)
                        : LatticeRange{0, lattice.columns - 1, 0, lattice.rows - 1};
        f.c = f.range.c_lo;
        f.r = f.range.r_lo;
      }
      const GdsBox local = f.local;
      bool entered = false;
      while (!entered && f.range.r_lo <= f.range.r_hi && f.c <= f.range.c_hi) {
        const GdsPoint at = f.transformer.Apply(lattice.Point(f.c, f.r));
        if (++f.r > f.range.r_hi) {
          f.r = f.range.r_lo;
          ++f.c;
        }
        if (known && !ctx.area.Overlaps({SaturatingAdd(local.min_x, at.x),
                                         SaturatingAdd(local.min_y, at.y),
                                         SaturatingAdd(local.max_x, at.x),
                                         SaturatingAdd(local.max_y, at.y)}))
          continue;
        GdsTransform child = f.linear;
        child.offset = at;
        if (enter(a.target, child)) return true;
        entered = true;  // the new frame is walked first; this one resumes after it
      }
      if (!entered) {
        ++f.next_aref;
        f.aref_started = false;
      }
      continue;
    }
    stack.pop_back();
  }
  return false;
}

}  // namespace

ExtractionResult ExtractMaskPolygons(const ExtractionRequest& request, MessageLog& log,
                                     const GdsDatabase& database) {
  log.AddLine("");
  log.AddLine("Extracting polygons");
  const double u = database.db_unit_um;
  const float x1 = request.grid_x0 + request.grid_width;
  const float y1 = request.grid_y0 + request.grid_length;
  std::optional<std::int64_t> min_x, max_x, min_y, max_y, min_size;
  if (u > 0.0 && std::isfinite(u)) {
    min_x = CheckedTruncate(request.grid_x0 / u);
    max_x = CheckedTruncate(x1 / u);
    min_y = CheckedTruncate(request.grid_y0 / u);
    max_y = CheckedTruncate(y1 / u);
    min_size = CheckedTruncate(request.spacing / u);
  }
  if (!min_x || !max_x || !min_y || !max_y || !min_size) {
    log.AddLine(fmt::format(
        "ERROR: The window from ({}, {}) um to ({}, {}) um with spacing {} um does not fit "
        "the database units of {} um",
        request.grid_x0, request.grid_y0, x1, y1, request.spacing, u));
    throw SetupError("extraction window out of range");
  }

  std::string_view name = request.cell_name;
  name = name.substr(0, name.find('\0'));
  const GdsCell* cell = database.FindCell(name);
  if (cell == nullptr) {
    log.AddLine(fmt::format("ERROR: Cell name {} was not found in the GDS database",
                            PrintableName(name)));
    throw SetupError("cell not found");
  }

  FlattenContext ctx;
  ctx.area = {*min_x, *min_y, *max_x, *max_y};
  ctx.min_size = *min_size;
  ctx.max_depth = database.cells.size() + 1;
  if (FlattenCell(ctx, *cell, GdsTransform{})) {
    log.AddLine("ERROR: Reached the maximum number of polygons");
    throw SetupError("polygon limit reached");
  }

  ExtractionResult result;
  result.gds_polygons = std::move(ctx.output);
  result.mask_polygons.reserve(result.gds_polygons.size());
  const float uf = static_cast<float>(u);
  double smallest = std::numeric_limits<double>::max();
  for (const GdsPolygon& g : result.gds_polygons) {
    MaskPolygon& m = result.mask_polygons.emplace_back();
    m.layer = g.layer;
    m.datatype = g.datatype;
    m.points.resize(g.points.size());
    m.min_x = m.min_y = std::numeric_limits<double>::max();
    m.max_x = m.max_y = std::numeric_limits<double>::lowest();
    for (std::size_t i = 0; i < g.points.size(); ++i) {
      const double x = static_cast<float>(static_cast<float>(g.points[i].x) * uf);
      const double y = static_cast<float>(static_cast<float>(g.points[i].y) * uf);
      m.points[i] = {x, y};
      m.min_x = std::min(m.min_x, x);
      m.max_x = std::max(m.max_x, x);
      m.min_y = std::min(m.min_y, y);
      m.max_y = std::max(m.max_y, y);
    }
    if (g.points.empty()) m.min_x = m.min_y = m.max_x = m.max_y = 0.0;
    smallest = std::min(smallest, std::min(m.max_x - m.min_x, m.max_y - m.min_y));
  }
  if (result.mask_polygons.empty()) {
    // No size to report: say why the list is empty instead of printing the start value.
    log.AddLine("Extracted 0 polygons: the window holds no polygon of the cell");
  } else {
    log.AddLine(fmt::format("Extracted {} polygons with smallest size {:.3} um",
                            result.mask_polygons.size(), smallest));
  }
  if (ctx.skipped > 0) {
    log.AddLine(fmt::format("WARNING: skipped {} polygons smaller than the resolution of {:.3} um",
                            ctx.skipped, static_cast<double>(request.spacing)));
  }
  return result;
}

}  // namespace vorlen
