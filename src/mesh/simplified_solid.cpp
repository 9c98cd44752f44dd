#include "mesh/simplified_solid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/parallel.h"
#include "mesh/simplified_surface.h"

namespace vorlen {
namespace {

constexpr std::uint32_t kNoVertex = std::numeric_limits<std::uint32_t>::max();

// Node corners of a rectangle of cells, window coordinates: c0 < c1, r0 < r1.
struct Rect {
  std::int32_t c0, r0, c1, r1;
  bool Unit() const { return c1 - c0 == 1 && r1 - r0 == 1; }
};

struct Piece {
  Rect rect;
  bool outline;  // a unit cell where the layer starts or ends, drawn as the full solid
};

struct Node {
  std::int32_t r, c;
};

// The window's heights and which nodes hold material.
class Window {
 public:
  Window(const Grid& grid, std::span<const float> bottom, std::span<const float> top)
      : grid_(grid), bottom_(bottom), top_(top) {
    mx_ = grid.MarginNodesX();
    my_ = grid.MarginNodesY();
    w_ = grid.grid_n - 2 * mx_;
    h_ = grid.grid_m - 2 * my_;
    const auto nodes = static_cast<std::size_t>(grid.NodeCount());
    if (w_ < 2 || h_ < 2 || bottom.size() < nodes || top.size() < nodes) {
      w_ = h_ = 0;
      return;
    }
    material_.resize(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_));
    ParallelFor(0, h_, [&](std::int64_t r64) {
      const auto r = static_cast<std::int32_t>(r64);
      for (std::int32_t c = 0; c < w_; ++c) {
        const std::size_t g = GridIndex(r, c);
        material_[Index(r, c)] = top[g] - bottom[g] == 0.0f ? 0 : 1;
      }
    });
  }

  std::int32_t w() const { return w_; }
  std::int32_t h() const { return h_; }
  std::size_t Index(std::int32_t r, std::int32_t c) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(c);
  }
  std::size_t GridIndex(std::int32_t r, std::int32_t c) const {
    return grid_.Index(mx_ + c, my_ + r);
  }
  std::uint8_t Material(std::int32_t r, std::int32_t c) const { return material_[Index(r, c)]; }
  bool Any() const { return std::find(material_.begin(), material_.end(), 1) != material_.end(); }
  double Top(std::int32_t r, std::int32_t c) const { return top_[GridIndex(r, c)]; }
  double Bottom(std::int32_t r, std::int32_t c) const { return bottom_[GridIndex(r, c)]; }
  float X(std::int32_t c) const { return grid_.NodeX(mx_ + c); }
  float Y(std::int32_t r) const { return grid_.NodeY(my_ + r); }
  float TopF(std::int32_t r, std::int32_t c) const { return top_[GridIndex(r, c)]; }
  float BottomF(std::int32_t r, std::int32_t c) const { return bottom_[GridIndex(r, c)]; }

 private:
  const Grid& grid_;
  std::span<const float> bottom_;
  std::span<const float> top_;
  std::int32_t mx_ = 0, my_ = 0, w_ = 0, h_ = 0;
  std::vector<std::uint8_t> material_;
};

// Cuts the window into pieces shared by the top and the bottom.
class SolidCut {
 public:
  SolidCut(const Window& window, float tolerance)
      : window_(window), half_(0.5 * static_cast<double>(tolerance)) {}

  std::vector<Piece> Pieces() const {
    // The first levels one after the other, then the rectangles of a fixed frontier in
    // parallel: the pieces come in the same order for any thread count.
    constexpr int kSerialLevels = 8;
    std::vector<Piece> pieces;
    std::vector<Rect> level = {{0, 0, window_.w() - 1, window_.h() - 1}};
    for (int depth = 0; depth < kSerialLevels && !level.empty(); ++depth) {
      std::vector<Rect> next;
      for (const Rect& rect : level) {
        if (rect.Unit() || Whole(rect)) {
          Keep(rect, pieces);
        } else {
          const auto [a, b] = Split(rect);
          next.push_back(a);
          next.push_back(b);
        }
      }
      level = std::move(next);
    }
    std::vector<std::vector<Piece>> parts(level.size());
    ParallelFor(0, static_cast<std::int64_t>(level.size()), [&](std::int64_t i) {
      Cut(level[static_cast<std::size_t>(i)], parts[static_cast<std::size_t>(i)]);
    });
    for (const auto& part : parts) pieces.insert(pieces.end(), part.begin(), part.end());
    return pieces;
  }

 private:
  static std::pair<Rect, Rect> Split(const Rect& rect) {
    if (rect.c1 - rect.c0 >= rect.r1 - rect.r0) {
      const std::int32_t cm = rect.c0 + (rect.c1 - rect.c0) / 2;
      return {{rect.c0, rect.r0, cm, rect.r1}, {cm, rect.r0, rect.c1, rect.r1}};
    }
    const std::int32_t rm = rect.r0 + (rect.r1 - rect.r0) / 2;
    return {{rect.c0, rect.r0, rect.c1, rm}, {rect.c0, rm, rect.c1, rect.r1}};
  }

  // All nodes of one kind and, with material, both surfaces within half the bound of the
  // plane through three corners: any triangle over such nodes is then within the bound of
  // every node, whichever of them it joins.
  bool Whole(const Rect& q) const {
    const std::uint8_t first = window_.Material(q.r0, q.c0);
    if (first == 0) {
      for (std::int32_t r = q.r0; r <= q.r1; ++r) {
        for (std::int32_t c = q.c0; c <= q.c1; ++c) {
          if (window_.Material(r, c) != 0) return false;
        }
      }
      return true;
    }
    struct Plane {
      double z0, gx, gy;
    };
    auto plane = [&](auto z) {
      const double z0 = z(q.r0, q.c0);
      return Plane{z0, (z(q.r0, q.c1) - z0) / (q.c1 - q.c0), (z(q.r1, q.c0) - z0) / (q.r1 - q.r0)};
    };
    auto top = [&](std::int32_t r, std::int32_t c) { return window_.Top(r, c); };
    auto bottom = [&](std::int32_t r, std::int32_t c) { return window_.Bottom(r, c); };
    const Plane pt = plane(top), pb = plane(bottom);
    for (std::int32_t r = q.r0; r <= q.r1; ++r) {
      const double top_row = pt.z0 + pt.gy * (r - q.r0);
      const double bottom_row = pb.z0 + pb.gy * (r - q.r0);
      for (std::int32_t c = q.c0; c <= q.c1; ++c) {
        if (window_.Material(r, c) == 0) return false;
        if (std::fabs(top(r, c) - (top_row + pt.gx * (c - q.c0))) > half_) return false;
        if (std::fabs(bottom(r, c) - (bottom_row + pb.gx * (c - q.c0))) > half_) return false;
      }
    }
    return true;
  }

  void Keep(const Rect& q, std::vector<Piece>& pieces) const {
    const std::uint8_t first = window_.Material(q.r0, q.c0);
    if (q.Unit()) {
      const bool uniform = window_.Material(q.r0, q.c1) == first &&
                           window_.Material(q.r1, q.c0) == first &&
                           window_.Material(q.r1, q.c1) == first;
      if (!uniform) {
        pieces.push_back({q, true});
        return;
      }
    }
    if (first != 0) pieces.push_back({q, false});
  }

  void Cut(const Rect& rect, std::vector<Piece>& pieces) const {
    if (rect.Unit() || Whole(rect)) {
      Keep(rect, pieces);
      return;
    }
    const auto [a, b] = Split(rect);
    Cut(a, pieces);
    Cut(b, pieces);
  }

  const Window& window_;
  double half_;
};

// The window's triangles that the solid holds, counter-clockwise seen from above, as
// window node indices.
struct Triangles {
  std::vector<std::uint32_t> nodes;  // three per triangle
};

class Triangulation {
 public:
  Triangulation(const Window& window, const std::vector<Piece>& pieces)
      : window_(window),
        marks_(static_cast<std::size_t>(window.w()) * static_cast<std::size_t>(window.h()), 0) {
    // Every corner of a piece is a vertex its neighbours must take on their edges.
    for (const Piece& piece : pieces) {
      const Rect& q = piece.rect;
      Mark(q.r0, q.c0), Mark(q.r0, q.c1), Mark(q.r1, q.c0), Mark(q.r1, q.c1);
    }
  }

  // Appends the piece's held triangles to `out` and, to `walls`, the edges p -> q of them
  // (two node indices each) where the solid ends: no held triangle lies across.
  void Append(const Piece& piece, std::vector<std::uint32_t>& out,
              std::vector<std::uint32_t>& walls) const {
    const Rect& q = piece.rect;
    const std::int32_t w = window_.w(), h = window_.h();
    auto wall = [&](Node a, Node b) {
      walls.push_back(Id(a));
      walls.push_back(Id(b));
    };
    const Node c00{q.r0, q.c0}, c10{q.r0, q.c1}, c01{q.r1, q.c0}, c11{q.r1, q.c1};
    if (piece.outline) {
      // The full solid's two cell triangles, each held where one of its nodes holds material;
      // a neighbour across an edge is held by the same rule (a cell all of material is held
      // whole, one without none is empty), and nothing outside the window is.
      auto held = [&](Node a, Node b, Node d) {
        return (window_.Material(a.r, a.c) | window_.Material(b.r, b.c) |
                window_.Material(d.r, d.c)) != 0;
      };
      auto held_cell = [&](std::int32_t r, std::int32_t c, bool upper) {
        if (r < 0 || c < 0 || r + 1 >= h || c + 1 >= w) return false;
        return upper ? held({r, c + 1}, {r + 1, c + 1}, {r + 1, c})
                     : held({r, c}, {r, c + 1}, {r + 1, c});
      };
      const bool lower = held(c00, c10, c01), upper = held(c10, c11, c01);
      if (lower) {
        Emit(out, c00, c10, c01);
        if (!held_cell(q.r0 - 1, q.c0, true)) wall(c00, c10);
        if (!upper) wall(c10, c01);
        if (!held_cell(q.r0, q.c0 - 1, true)) wall(c01, c00);
      }
      if (upper) {
        Emit(out, c10, c11, c01);
        if (!held_cell(q.r0, q.c0 + 1, false)) wall(c10, c11);
        if (!held_cell(q.r0 + 1, q.c0, false)) wall(c11, c01);
        if (!lower) wall(c01, c10);
      }
      return;
    }
    // A rectangle of material meets held triangles on every side but the window's edges.
    auto on_edge = [&](Node a, Node b) {
      return (a.r == 0 && b.r == 0) || (a.r == h - 1 && b.r == h - 1) || (a.c == 0 && b.c == 0) ||
             (a.c == w - 1 && b.c == w - 1);
    };
    auto emit = [&](Node a, Node b, Node d) {
      Emit(out, a, b, d);
      if (on_edge(a, b)) wall(a, b);
      if (on_edge(b, d)) wall(b, d);
      if (on_edge(d, a)) wall(d, a);
    };
    // The boundary counter-clockwise from the lower left corner, with every neighbour's
    // corner that lies on it.
    std::vector<Node> ring;
    for (std::int32_t c = q.c0; c < q.c1; ++c) {
      if (Marked(q.r0, c)) ring.push_back({q.r0, c});
    }
    for (std::int32_t r = q.r0; r < q.r1; ++r) {
      if (Marked(r, q.c1)) ring.push_back({r, q.c1});
    }
    for (std::int32_t c = q.c1; c > q.c0; --c) {
      if (Marked(q.r1, c)) ring.push_back({q.r1, c});
    }
    for (std::int32_t r = q.r1; r > q.r0; --r) {
      if (Marked(r, q.c0)) ring.push_back({r, q.c0});
    }
    if (ring.size() == 4) {
      emit(c00, c10, c01);
      emit(c10, c11, c01);
      return;
    }
    if (q.c1 - q.c0 >= 2 && q.r1 - q.r0 >= 2) {
      // A fan from an inner node: no triangle degenerates on the collinear edge points, and
      // that node is within the bound too.
      const Node centre{q.r0 + (q.r1 - q.r0) / 2, q.c0 + (q.c1 - q.c0) / 2};
      for (std::size_t i = 0; i < ring.size(); ++i)
        emit(centre, ring[i], ring[(i + 1) % ring.size()]);
      return;
    }
    // A strip one cell thin: zig-zag between its two long sides.
    const bool across = q.r1 - q.r0 == 1;   // the long sides are rows
    std::vector<Node> near_side, far_side;  // near: row r0 (or column c1), far: row r1 (column c0)
    if (across) {
      for (std::int32_t c = q.c0; c <= q.c1; ++c) {
        if (Marked(q.r0, c)) near_side.push_back({q.r0, c});
        if (Marked(q.r1, c)) far_side.push_back({q.r1, c});
      }
    } else {
      for (std::int32_t r = q.r0; r <= q.r1; ++r) {
        if (Marked(r, q.c1)) near_side.push_back({r, q.c1});
        if (Marked(r, q.c0)) far_side.push_back({r, q.c0});
      }
    }
    auto along = [across](Node n) { return across ? n.c : n.r; };
    std::size_t i = 0, j = 0;
    while (i + 1 < near_side.size() || j + 1 < far_side.size()) {
      if (j + 1 == far_side.size() ||
          (i + 1 < near_side.size() && along(near_side[i + 1]) <= along(far_side[j + 1]))) {
        emit(near_side[i], near_side[i + 1], far_side[j]);
        ++i;
      } else {
        emit(near_side[i], far_side[j + 1], far_side[j]);
        ++j;
      }
    }
  }

 private:
  void Emit(std::vector<std::uint32_t>& out, Node a, Node b, Node d) const {
    out.push_back(Id(a));
    out.push_back(Id(b));
    out.push_back(Id(d));
  }
  void Mark(std::int32_t r, std::int32_t c) { marks_[window_.Index(r, c)] = 1; }
  bool Marked(std::int32_t r, std::int32_t c) const { return marks_[window_.Index(r, c)] != 0; }
  std::uint32_t Id(Node n) const { return static_cast<std::uint32_t>(window_.Index(n.r, n.c)); }

  const Window& window_;
  std::vector<std::uint8_t> marks_;
};

// Top and bottom vertex numbers per window node in order of first use; one vertex where
// the node is empty, so that top and bottom meet there.
class Vertices {
 public:
  Vertices(const Window& window, ClosedSolid& solid)
      : window_(window),
        solid_(solid),
        top_(static_cast<std::size_t>(window.w()) * static_cast<std::size_t>(window.h()),
             kNoVertex),
        bottom_(top_.size(), kNoVertex) {}

  std::uint32_t Top(std::uint32_t node) {
    if (top_[node] == kNoVertex) {
      const Node n = At(node);
      top_[node] = Add(n, window_.TopF(n.r, n.c));
      if (Empty(node)) bottom_[node] = top_[node];
    }
    return top_[node];
  }
  std::uint32_t Bottom(std::uint32_t node) {
    if (Empty(node)) return Top(node);
    if (bottom_[node] == kNoVertex) {
      const Node n = At(node);
      bottom_[node] = Add(n, window_.BottomF(n.r, n.c));
    }
    return bottom_[node];
  }
  bool Empty(std::uint32_t node) const {
    const Node n = At(node);
    return window_.Material(n.r, n.c) == 0;
  }

 private:
  Node At(std::uint32_t node) const {
    const auto w = static_cast<std::uint32_t>(window_.w());
    return {static_cast<std::int32_t>(node / w), static_cast<std::int32_t>(node % w)};
  }
  std::uint32_t Add(Node n, float z) {
    const auto number = static_cast<std::uint32_t>(solid_.positions.size() / 3);
    solid_.positions.insert(solid_.positions.end(), {window_.X(n.c), window_.Y(n.r), z});
    return number;
  }

  const Window& window_;
  ClosedSolid& solid_;
  std::vector<std::uint32_t> top_;
  std::vector<std::uint32_t> bottom_;
};

}  // namespace

ClosedSolid BuildSimplifiedSolid(const Grid& grid, std::span<const float> bottom,
                                 std::span<const float> top, float height_tolerance) {
  ClosedSolid solid;
  const Window window(grid, bottom, top);
  if (window.w() == 0 || !window.Any()) return solid;
  const std::vector<Piece> pieces = SolidCut(window, std::max(height_tolerance, 0.0f)).Pieces();
  const Triangulation triangulation(window, pieces);

  // The held triangles and the edges that need walls in fixed blocks of pieces, joined in
  // order.
  constexpr std::int64_t kBlocks = 64;
  std::vector<std::vector<std::uint32_t>> parts(kBlocks), wall_parts(kBlocks);
  const auto total = static_cast<std::int64_t>(pieces.size());
  ParallelFor(0, kBlocks, [&](std::int64_t b) {
    const auto k = static_cast<std::size_t>(b);
    for (std::int64_t i = BlockStart(total, kBlocks, b); i < BlockStart(total, kBlocks, b + 1);
         ++i) {
      triangulation.Append(pieces[static_cast<std::size_t>(i)], parts[k], wall_parts[k]);
    }
  });

  Vertices vertices(window, solid);
  std::vector<std::uint32_t> bottoms, walls;
  for (const auto& part : parts) {
    for (std::size_t i = 0; i < part.size(); i += 3) {
      const std::uint32_t a = part[i], b = part[i + 1], c = part[i + 2];
      solid.indices.insert(solid.indices.end(),
                           {vertices.Top(a), vertices.Top(b), vertices.Top(c)});
      bottoms.insert(bottoms.end(), {vertices.Bottom(a), vertices.Bottom(c), vertices.Bottom(b)});
    }
  }
  for (const auto& part : wall_parts) {
    for (std::size_t i = 0; i < part.size(); i += 2) {
      // Under the top edge p -> q: q -> p along the top and p -> q along the bottom, so that
      // both faces' edges are matched; narrowed to a point at an empty end.
      const std::uint32_t p = part[i], q = part[i + 1];
      if (!vertices.Empty(p)) {
        walls.insert(walls.end(), {vertices.Top(q), vertices.Top(p), vertices.Bottom(p)});
      }
      if (!vertices.Empty(q)) {
        walls.insert(walls.end(), {vertices.Top(q), vertices.Bottom(p), vertices.Bottom(q)});
      }
    }
  }
  solid.indices.insert(solid.indices.end(), bottoms.begin(), bottoms.end());
  solid.surface_index_count = solid.indices.size();
  solid.indices.insert(solid.indices.end(), walls.begin(), walls.end());
  return solid;
}

ClosedSolid BuildSimplifiedSolid(const Grid& grid, const LayerSnapshot& layer,
                                 float height_tolerance) {
  if (!layer.bottom || !layer.top) return {};
  return BuildSimplifiedSolid(grid, *layer.bottom, *layer.top, height_tolerance);
}

float SolidHeightTolerance(const Grid& grid) {
  const std::int32_t columns = grid.grid_n - 2 * grid.MarginNodesX();
  const float window_dx = static_cast<float>(std::max(columns - 1, 0)) * grid.spacing;
  constexpr std::int32_t kPictureWidth = 1920;
  constexpr float kPixelFraction = 0.25f;
  return HeightToleranceForPicture(window_dx, kPictureWidth, kPixelFraction);
}

}  // namespace vorlen
