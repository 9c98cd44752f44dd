#include "mesh/simplified_surface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "base/large_blocks.h"
#include "base/parallel.h"
#include "mesh/surface_normals.h"

namespace vorlen {

namespace {

// Node flags: the layer holds material there; the bottom lies on a lower layer's top.
constexpr std::uint8_t kMaterial = 1;
constexpr std::uint8_t kHidden = 2;
// A rectangle stays whole only when all its nodes are of one class: no material (nothing
// is drawn), material seen (drawn), material whose bottom is hidden (nothing is drawn).
constexpr std::uint8_t kDrawnClass = kMaterial;
std::uint8_t ClassOf(std::uint8_t flags) { return (flags & kMaterial) != 0 ? flags : 0; }

// Node corners of a rectangle of cells, inner coordinates: c0 < c1, r0 < r1.
struct Rect {
  std::int32_t c0, r0, c1, r1;
  bool Unit() const { return c1 - c0 == 1 && r1 - r0 == 1; }
};

// A piece of the surface: a rectangle drawn whole, or one cell of the outline drawn as the
// full mesh draws it.
struct Piece {
  Rect rect;
  bool outline;
};

struct Triangle {
  std::uint32_t node[3];  // inner node r * W + c
  std::int32_t row, column;  // nearest row and leftmost column: the drawing order
  std::uint8_t surface;      // 0 bottom, 1 top
};

// Per window node 1 where a cell around it holds material: the only nodes a mesh reads.
std::vector<std::uint8_t> NearMaterial(const LayerHeights& layer, const NodeWindow& window) {
  const std::int32_t w = window.Columns(), h = window.Rows();
  const std::size_t width = static_cast<std::size_t>(w);
  std::vector<std::uint8_t> material(width * static_cast<std::size_t>(h));
  ParallelFor(0, h, [&](std::int64_t r64) {
    const auto r = static_cast<std::int32_t>(r64);
    for (std::int32_t c = 0; c < w; ++c) {
      material[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)] =
          layer.Empty(window.Node(r, c)) ? 0 : 1;
    }
  });
  std::vector<std::uint8_t> near(material.size());
  ParallelFor(0, h, [&](std::int64_t r64) {
    const auto r = static_cast<std::int32_t>(r64);
    std::vector<std::uint8_t> rows(width, 0);  // any material in rows r - 1 … r + 1
    for (std::int32_t rr = std::max(r - 1, 0); rr <= std::min(r + 1, h - 1); ++rr) {
      const std::uint8_t* m = material.data() + static_cast<std::size_t>(rr) * width;
      for (std::size_t c = 0; c < width; ++c) rows[c] |= m[c];
    }
    std::uint8_t* out = near.data() + static_cast<std::size_t>(r) * width;
    for (std::size_t c = 0; c < width; ++c) {
      out[c] = rows[c] | (c > 0 ? rows[c - 1] : 0) | (c + 1 < width ? rows[c + 1] : 0);
    }
  });
  return near;
}

// The top normals of the window's nodes, as the full mesh lights them.
struct NodeNormals {
  std::int32_t w = 0;
  std::unique_ptr<ScratchArray<Vec3>> xyz;
  const Vec3& At(std::int32_t r, std::int32_t c) const {
    return (*xyz)[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)];
  }
};

NodeNormals ComputeNormals(const LayerHeights& layer, const NodeWindow& window,
                           const std::vector<std::uint8_t>& near_material) {
  NodeNormals normals;
  normals.w = window.Columns();
  const std::int32_t w = window.Columns(), h = window.Rows();
  // A kept block, every entry written here on the threads.
  normals.xyz = std::make_unique<ScratchArray<Vec3>>(
      static_cast<std::size_t>(w) * static_cast<std::size_t>(h), BlockFill::kAnyBytes);
  ScratchArray<Vec3>& xyz = *normals.xyz;
  ParallelFor(0, h, [&](std::int64_t r64) {
    const auto r = static_cast<std::int32_t>(r64);
    const std::size_t row = static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
    for (std::int32_t c = 0; c < w; ++c) {
      // Only nodes of cells with material are ever drawn or compared.
      xyz[row + static_cast<std::size_t>(c)] = near_material[row + static_cast<std::size_t>(c)] != 0
                                                   ? TopNormal(layer, window, r, c)
                                                   : Vec3{0.0f, 0.0f, 0.0f};
    }
  });
  return normals;
}

// Cuts one surface of the window into pieces.
class SurfaceCut {
 public:
  SurfaceCut(std::span<const float> heights, const NodeWindow& window,
             const std::vector<std::uint8_t>& flags, const NodeNormals& normals,
             const SurfaceTolerance& tolerance)
      : z_(heights),
        window_(window),
        w_(window.Columns()),
        flags_(flags),
        normals_(normals),
        // Any triangle over a rectangle whose nodes all lie within half the bound of one
        // plane is itself within the bound of every node, whichever corners it joins.
        half_height_(0.5 * static_cast<double>(tolerance.height)),
        sine_squared_(0.25f * tolerance.normal * tolerance.normal) {}

  std::vector<Piece> Pieces() const {
    // The first levels one after the other, then the rectangles of a fixed frontier in
    // parallel: the pieces come in the same order for any thread count.
    constexpr int kSerialLevels = 6;
    std::vector<Piece> pieces;
    std::vector<Rect> level = {{0, 0, w_ - 1, window_.Rows() - 1}};
    for (int depth = 0; depth < kSerialLevels && !level.empty(); ++depth) {
      // A level's rectangles are tested at once (each on its threads while they are few
      // and large), then kept or split in their order.
      std::vector<std::uint8_t> whole(level.size());
      if (static_cast<std::int64_t>(level.size()) < ThreadCount()) {
        for (std::size_t i = 0; i < level.size(); ++i) whole[i] = Whole(level[i], true);
      } else {
        ParallelFor(0, static_cast<std::int64_t>(level.size()), [&](std::int64_t i) {
          whole[static_cast<std::size_t>(i)] = Whole(level[static_cast<std::size_t>(i)]);
        });
      }
      std::vector<Rect> next;
      for (std::size_t i = 0; i < level.size(); ++i) {
        if (whole[i] != 0) {
          Keep(level[i], pieces);
        } else {
          const auto [a, b] = Split(level[i]);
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
    MergeRuns(pieces);
    return pieces;
  }

 private:
  std::uint8_t Flags(std::int32_t r, std::int32_t c) const {
    return flags_[static_cast<std::size_t>(r) * static_cast<std::size_t>(w_) +
                  static_cast<std::size_t>(c)];
  }
  double Height(std::int32_t r, std::int32_t c) const {
    return static_cast<double>(z_[window_.Node(r, c)]);
  }

  static std::pair<Rect, Rect> Split(const Rect& rect) {
    if (rect.c1 - rect.c0 >= rect.r1 - rect.r0) {
      const std::int32_t cm = rect.c0 + (rect.c1 - rect.c0) / 2;
      return {{rect.c0, rect.r0, cm, rect.r1}, {cm, rect.r0, rect.c1, rect.r1}};
    }
    const std::int32_t rm = rect.r0 + (rect.r1 - rect.r0) / 2;
    return {{rect.c0, rect.r0, rect.c1, rm}, {rect.c0, rm, rect.c1, rect.r1}};
  }

  // Whether the rectangle is one piece: a single cell always is; a larger one when its
  // nodes are of one class and, if drawn, lie near one plane and are lit alike. `split`
  // spreads the rows of a large rectangle over the threads (the answer is the same).
  bool Whole(const Rect& rect, bool split = false) const {
    if (rect.Unit()) return true;
    const std::uint8_t first = ClassOf(Flags(rect.r0, rect.c0));
    if (first != kDrawnClass) {
      return Scan(rect, split, [&](std::int32_t r_begin, std::int32_t r_end) {
        for (std::int32_t r = r_begin; r < r_end; ++r) {
          for (std::int32_t c = rect.c0; c <= rect.c1; ++c) {
            if (ClassOf(Flags(r, c)) != first) return false;
          }
        }
        return true;
      });
    }
    return NearPlane<true>(rect, split);
  }

  // Whether every node of the rectangle lies within half the height bound of the plane
  // through three of its corners and is lit within half the normal bound of the normals
  // interpolated between them; with `kSameClass` also of the drawn class.
  template <bool kSameClass>
  bool NearPlane(const Rect& rect, bool split) const {
    const double z00 = Height(rect.r0, rect.c0);
    const double gx = (Height(rect.r0, rect.c1) - z00) / (rect.c1 - rect.c0);
    const double gy = (Height(rect.r1, rect.c0) - z00) / (rect.r1 - rect.r0);
    // The normals, too, must follow a linear function: the drawn triangles interpolate
    // them as they are (not normalised, as in the full mesh) and the light takes their
    // direction. The sine of the angle between a node's normal and the interpolated one
    // stays within half the bound.
    const Vec3 n00 = normals_.At(rect.r0, rect.c0);
    const Vec3 n10 = normals_.At(rect.r0, rect.c1);
    const Vec3 n01 = normals_.At(rect.r1, rect.c0);
    const float inv_w = 1.0f / static_cast<float>(rect.c1 - rect.c0);
    const float inv_h = 1.0f / static_cast<float>(rect.r1 - rect.r0);
    const Vec3 nx{(n10.x - n00.x) * inv_w, (n10.y - n00.y) * inv_w, (n10.z - n00.z) * inv_w};
    const Vec3 ny{(n01.x - n00.x) * inv_h, (n01.y - n00.y) * inv_h, (n01.z - n00.z) * inv_h};
    return Scan(rect, split, [&](std::int32_t r_begin, std::int32_t r_end) {
      for (std::int32_t r = r_begin; r < r_end; ++r) {
        const double row = z00 + gy * (r - rect.r0);
        const auto dr = static_cast<float>(r - rect.r0);
        for (std::int32_t c = rect.c0; c <= rect.c1; ++c) {
          if (kSameClass && ClassOf(Flags(r, c)) != kDrawnClass) return false;
          if (std::fabs(Height(r, c) - (row + gx * (c - rect.c0))) > half_height_) return false;
          const Vec3& n = normals_.At(r, c);
          const auto dc = static_cast<float>(c - rect.c0);
          const Vec3 fit{n00.x + nx.x * dc + ny.x * dr, n00.y + nx.y * dc + ny.y * dr,
                         n00.z + nx.z * dc + ny.z * dr};
          const Vec3 cross = Cross(n, fit);
          const float dot = Dot(n, fit);
          if (!(dot > 0.0f) || Dot(cross, cross) > sine_squared_ * Dot(n, n) * Dot(fit, fit)) {
            return false;
          }
        }
      }
      return true;
    });
  }

  // rows(r_begin, r_end) over the rectangle's rows, in blocks on the threads when asked
  // and worth it; true when every block is.
  template <typename Rows>
  static bool Scan(const Rect& rect, bool split, Rows rows) {
    const std::int64_t count = rect.r1 - rect.r0 + 1;
    constexpr std::int64_t kNodesPerBlock = 1 << 15;
    const std::int64_t nodes = count * (rect.c1 - rect.c0 + 1);
    if (!split || nodes < 2 * kNodesPerBlock) return rows(rect.r0, rect.r1 + 1);
    const std::int64_t parts = std::min<std::int64_t>(count, nodes / kNodesPerBlock);
    std::atomic<bool> whole{true};
    ParallelForBlocks(count, parts, [&](std::int64_t begin, std::int64_t end) {
      if (!whole.load(std::memory_order_relaxed)) return;
      if (!rows(rect.r0 + static_cast<std::int32_t>(begin), rect.r0 + static_cast<std::int32_t>(end))) {
        whole.store(false, std::memory_order_relaxed);
      }
    });
    return whole.load();
  }

  // Halving leaves a surface curved across rows (a rounded edge along x, a wall's slope)
  // as short pieces one cell high; so does the outline along straight edges, as single
  // cells. Runs of such pieces along a row (then along a column) that lie near one plane
  // become one strip, which the neighbours' corners on its long sides join without
  // cracks. Only pieces drawn whole take part: drawn rectangles and outline cells whose two
  // triangles are both drawn.
  void MergeRuns(std::vector<Piece>& pieces) const {
    MergeRunsAlong(pieces, true);
    MergeRunsAlong(pieces, false);
  }

  // Along rows (`across`) or columns.
  void MergeRunsAlong(std::vector<Piece>& pieces, bool across) const {
    const std::int32_t cells_w = w_ - 1, cells_h = window_.Rows() - 1;
    if (cells_w < 1 || cells_h < 1) return;
    // Lines of cells: rows when across, else columns; `along` cells each.
    const std::int32_t lines = across ? cells_h : cells_w;
    const std::int32_t along = across ? cells_w : cells_h;
    if (along < 2) return;
    // Cells by line, each line's cells one after the other (so columns are walked through
    // memory in order too).
    auto cell = [&](std::int32_t line, std::int32_t k) {
      return static_cast<std::size_t>(line) * static_cast<std::size_t>(along) + static_cast<std::size_t>(k);
    };
    auto strip = [&](std::int32_t line, std::int32_t k0, std::int32_t k1) {
      return across ? Rect{k0, line, k1, line + 1} : Rect{line, k0, line + 1, k1};
    };
    auto extent = [&](const Rect& q) { return across ? q.c1 - q.c0 : q.r1 - q.r0; };
    auto thickness = [&](const Rect& q) { return across ? q.r1 - q.r0 : q.c1 - q.c0; };
    // Per cell the piece one cell thick across the line that covers it and can join a
    // run, +1 (0: none).
    ScratchArray<std::uint32_t> covering(static_cast<std::size_t>(cells_w) * static_cast<std::size_t>(cells_h));
    ParallelFor(0, static_cast<std::int64_t>(pieces.size()), [&](std::int64_t i) {
      const Piece& piece = pieces[static_cast<std::size_t>(i)];
      const Rect& q = piece.rect;
      if (thickness(q) != 1 || !DrawnWhole(piece)) return;
      for (std::int32_t r = q.r0; r < q.r1; ++r) {
        for (std::int32_t c = q.c0; c < q.c1; ++c) {
          covering[across ? cell(r, c) : cell(c, r)] = static_cast<std::uint32_t>(i) + 1;
        }
      }
    });
    constexpr std::int32_t kLongestRun = 256;  // cells
    std::vector<std::vector<Piece>> strips(static_cast<std::size_t>(lines));
    std::vector<std::uint8_t> merged(pieces.size(), 0);
    ParallelFor(0, lines, [&](std::int64_t line64) {
      const auto line = static_cast<std::int32_t>(line64);
      std::vector<std::uint32_t> run;  // piece ids + 1
      std::int32_t k = 0;
      while (k < along) {
        const std::uint32_t first = covering[cell(line, k)];
        if (first == 0) {
          ++k;
          continue;
        }
        // Outline cells join only runs of their kind whose heights, normals and material
        // do not change along the run: the strip is then the very plane of each cell, and
        // its edge meets the layers below exactly where the cells met them.
        const bool outline = pieces[first - 1].outline;
        auto joins = [&](std::uint32_t id, std::int32_t at) {
          if (id == 0 || pieces[id - 1].outline != outline) return false;
          return !outline || Constant(strip(line, at, at + 1), across);
        };
        run.clear();
        std::int32_t end = k;
        if (joins(first, k)) {
          while (end < along && run.size() < static_cast<std::size_t>(kLongestRun)) {
            const std::uint32_t id = covering[cell(line, end)];
            if (!joins(id, end)) break;
            const std::int32_t next = end + extent(pieces[id - 1].rect);
            if (next - k > kLongestRun && !run.empty()) break;
            run.push_back(id);
            end = next;
          }
        }
        auto end_of = [&](std::size_t n) {
          const Rect& q = pieces[run[n - 1] - 1].rect;
          return across ? q.c1 : q.r1;
        };
        std::size_t count = run.size();
        if (!outline && count >= 2) {
          // The longest strip of the run's first pieces near one plane, found by doubling
          // and then halving the step: most runs are short, and a test costs its length.
          auto fits = [&](std::size_t n) { return NearPlane<false>(strip(line, k, end_of(n)), false); };
          std::size_t good = 1, bad = run.size() + 1;
          for (std::size_t n = 2; n < bad; n = std::min(2 * n, run.size())) {
            if (fits(n)) {
              good = n;
              if (n == run.size()) break;
            } else {
              bad = n;
            }
          }
          while (bad - good > 1) {
            const std::size_t n = good + (bad - good) / 2;
            if (fits(n)) {
              good = n;
            } else {
              bad = n;
            }
          }
          count = good;
        }
        if (count >= 2) {
          strips[static_cast<std::size_t>(line)].push_back({strip(line, k, end_of(count)), false});
          for (std::size_t j = 0; j < count; ++j) merged[run[j] - 1] = 1;
          k = end_of(count);
        } else {
          k += extent(pieces[first - 1].rect);
        }
      }
    });
    std::vector<Piece> kept;
    kept.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (merged[i] == 0) kept.push_back(pieces[i]);
    }
    for (const auto& line : strips) kept.insert(kept.end(), line.begin(), line.end());
    pieces = std::move(kept);
  }

  // Whether a cell's nodes on its far side along a row (`across`) or column hold the same
  // heights, normals and flags as those on its near side.
  bool Constant(const Rect& q, bool across) const {
    auto same = [&](std::int32_t r0, std::int32_t c0, std::int32_t r1, std::int32_t c1) {
      const Vec3& a = normals_.At(r0, c0);
      const Vec3& b = normals_.At(r1, c1);
      return Flags(r0, c0) == Flags(r1, c1) && z_[window_.Node(r0, c0)] == z_[window_.Node(r1, c1)] &&
             a.x == b.x && a.y == b.y && a.z == b.z;
    };
    if (across) return same(q.r0, q.c0, q.r0, q.c1) && same(q.r1, q.c0, q.r1, q.c1);
    return same(q.r0, q.c0, q.r1, q.c0) && same(q.r0, q.c1, q.r1, q.c1);
  }

  // A piece whose whole area is drawn (an outline piece is one cell).
  bool DrawnWhole(const Piece& piece) const {
    const Rect& q = piece.rect;
    const std::uint8_t f00 = Flags(q.r0, q.c0), f01 = Flags(q.r0, q.c1);
    const std::uint8_t f10 = Flags(q.r1, q.c0), f11 = Flags(q.r1, q.c1);
    if (!piece.outline) return ClassOf(f00) == kDrawnClass;
    // A bottom that lies on a lower layer's top at some node is drawn where it is as the
    // full mesh draws it: the equal depths there decide what shows.
    if (((f00 | f01 | f10 | f11) & kHidden) != 0) return false;
    auto drawn = [](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
      return ((a | b | c) & kMaterial) != 0 && (a & b & c & kHidden) == 0;
    };
    return drawn(f00, f01, f10) && drawn(f01, f11, f10);
  }

  // Drawn rectangles and every cell of the outline become pieces; the rest is left out.
  void Keep(const Rect& rect, std::vector<Piece>& pieces) const {
    const std::uint8_t first = ClassOf(Flags(rect.r0, rect.c0));
    if (rect.Unit()) {
      const std::uint8_t f[4] = {Flags(rect.r0, rect.c0), Flags(rect.r0, rect.c1),
                                 Flags(rect.r1, rect.c0), Flags(rect.r1, rect.c1)};
      bool uniform = true;
      for (std::uint8_t x : f) uniform = uniform && ClassOf(x) == first;
      if (!uniform) {
        pieces.push_back({rect, true});
        return;
      }
    }
    if (first == kDrawnClass) pieces.push_back({rect, false});
  }

  void Cut(const Rect& rect, std::vector<Piece>& pieces) const {
    if (Whole(rect)) {
      Keep(rect, pieces);
      return;
    }
    const auto [a, b] = Split(rect);
    Cut(a, pieces);
    Cut(b, pieces);
  }

  std::span<const float> z_;
  NodeWindow window_;
  std::int32_t w_;
  const std::vector<std::uint8_t>& flags_;
  const NodeNormals& normals_;
  double half_height_;
  float sine_squared_;
};

// Which nodes are corners of a drawn piece: the vertices a neighbour must take on its edge.
std::vector<std::uint8_t> MarkCorners(const std::vector<Piece>& pieces,
                                      const std::vector<std::uint8_t>& flags, std::int32_t w,
                                      std::int32_t h) {
  std::vector<std::uint8_t> marks(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  auto mark = [&](std::int32_t r, std::int32_t c) {
    marks[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)] = 1;
  };
  auto flag = [&](std::int32_t r, std::int32_t c) {
    return flags[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)];
  };
  for (const Piece& piece : pieces) {
    const Rect& q = piece.rect;
    if (!piece.outline) {
      mark(q.r0, q.c0), mark(q.r0, q.c1), mark(q.r1, q.c0), mark(q.r1, q.c1);
      continue;
    }
    // The full mesh's two cell triangles, each where one of its nodes holds material and
    // not all of them are hidden.
    const std::int32_t tri[2][3][2] = {{{q.r0, q.c0}, {q.r0, q.c1}, {q.r1, q.c0}},
                                       {{q.r0, q.c1}, {q.r1, q.c1}, {q.r1, q.c0}}};
    for (const auto& t : tri) {
      const std::uint8_t a = flag(t[0][0], t[0][1]), b = flag(t[1][0], t[1][1]),
                         c = flag(t[2][0], t[2][1]);
      if (((a | b | c) & kMaterial) == 0 || (a & b & c & kHidden) != 0) continue;
      for (const auto& node : t) mark(node[0], node[1]);
    }
  }
  return marks;
}

// The triangles of one surface's pieces, in piece order.
void TrianglesOf(const Piece& piece, const std::vector<std::uint8_t>& flags,
                 const std::vector<std::uint8_t>& marks, std::int32_t w, std::uint8_t surface,
                 std::vector<Triangle>& out) {
  auto index = [w](std::int32_t r, std::int32_t c) {
    return static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(w) +
           static_cast<std::uint32_t>(c);
  };
  struct Node {
    std::int32_t r, c;
  };
  auto emit = [&](Node a, Node b, Node d) {
    out.push_back({{index(a.r, a.c), index(b.r, b.c), index(d.r, d.c)},
                   std::min({a.r, b.r, d.r}),
                   std::min({a.c, b.c, d.c}),
                   surface});
  };
  const Rect& q = piece.rect;
  if (piece.outline) {
    auto flag = [&](Node n) { return flags[index(n.r, n.c)]; };
    const Node tri[2][3] = {{{q.r0, q.c0}, {q.r0, q.c1}, {q.r1, q.c0}},
                            {{q.r0, q.c1}, {q.r1, q.c1}, {q.r1, q.c0}}};
    for (const auto& t : tri) {
      const std::uint8_t a = flag(t[0]), b = flag(t[1]), c = flag(t[2]);
      if (((a | b | c) & kMaterial) == 0 || (a & b & c & kHidden) != 0) continue;
      emit(t[0], t[1], t[2]);
    }
    return;
  }
  auto marked = [&](std::int32_t r, std::int32_t c) { return marks[index(r, c)] != 0; };
  // The boundary counter-clockwise from the lower left corner, with every neighbour's
  // corner that lies on it.
  std::vector<Node> ring;
  for (std::int32_t c = q.c0; c < q.c1; ++c) {
    if (marked(q.r0, c)) ring.push_back({q.r0, c});
  }
  for (std::int32_t r = q.r0; r < q.r1; ++r) {
    if (marked(r, q.c1)) ring.push_back({r, q.c1});
  }
  for (std::int32_t c = q.c1; c > q.c0; --c) {
    if (marked(q.r1, c)) ring.push_back({q.r1, c});
  }
  for (std::int32_t r = q.r1; r > q.r0; --r) {
    if (marked(r, q.c0)) ring.push_back({r, q.c0});
  }
  const Node c00{q.r0, q.c0}, c10{q.r0, q.c1}, c01{q.r1, q.c0}, c11{q.r1, q.c1};
  if (ring.size() == 4) {
    // The full mesh's diagonal, so that a single cell is drawn exactly as there.
    emit(c00, c10, c01);
    emit(c10, c11, c01);
    return;
  }
  if (q.c1 - q.c0 >= 2 && q.r1 - q.r0 >= 2) {
    // A fan from an inner node: no triangle degenerates on the collinear edge points, and
    // that node is within the bound too.
    const Node centre{q.r0 + (q.r1 - q.r0) / 2, q.c0 + (q.c1 - q.c0) / 2};
    for (std::size_t i = 0; i < ring.size(); ++i) emit(centre, ring[i], ring[(i + 1) % ring.size()]);
    return;
  }
  // A strip one cell thin: zig-zag between its two long sides.
  const bool across = q.r1 - q.r0 == 1;  // the long sides are rows
  std::vector<Node> near_side, far_side;  // near: row r0 (or column c1), far: row r1 (column c0)
  if (across) {
    for (std::int32_t c = q.c0; c <= q.c1; ++c) {
      if (marked(q.r0, c)) near_side.push_back({q.r0, c});
      if (marked(q.r1, c)) far_side.push_back({q.r1, c});
    }
  } else {
    for (std::int32_t r = q.r0; r <= q.r1; ++r) {
      if (marked(r, q.c1)) near_side.push_back({r, q.c1});
      if (marked(r, q.c0)) far_side.push_back({r, q.c0});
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

// Front-wall columns: every vertex either surface has on the front row, both nodes where
// material starts or ends, and what the heights along the row need within the bound.
std::vector<std::int32_t> WallColumns(const LayerHeights& layer, const NodeWindow& window,
                                      const std::vector<std::uint8_t>& flags,
                                      const std::vector<std::uint8_t>& bottom_marks,
                                      const std::vector<std::uint8_t>& top_marks, double bound) {
  const std::int32_t w = window.Columns();
  std::vector<std::uint8_t> forced(static_cast<std::size_t>(w), 0);
  forced.front() = forced.back() = 1;
  for (std::int32_t c = 0; c < w; ++c) {
    const auto k = static_cast<std::size_t>(c);
    if (bottom_marks[k] != 0 || top_marks[k] != 0) forced[k] = 1;
    if (c + 1 < w && ((flags[k] ^ flags[k + 1]) & kMaterial) != 0) forced[k] = forced[k + 1] = 1;
  }
  std::vector<std::uint8_t> keep = forced;
  auto height = [&](std::span<const float> z, std::int32_t c) {
    return static_cast<double>(z[window.Node(0, c)]);
  };
  // Between forced columns: split at the worst column until both heights are near lines.
  std::vector<std::pair<std::int32_t, std::int32_t>> spans;
  for (std::int32_t a = 0, b = 1; b < w; ++b) {
    if (forced[static_cast<std::size_t>(b)] != 0) {
      if (b - a > 1) spans.push_back({a, b});
      a = b;
    }
  }
  while (!spans.empty()) {
    const auto [a, b] = spans.back();
    spans.pop_back();
    std::int32_t worst = -1;
    double worst_error = bound;
    for (std::span<const float> z : {layer.bottom, layer.top}) {
      const double za = height(z, a), slope = (height(z, b) - za) / (b - a);
      for (std::int32_t c = a + 1; c < b; ++c) {
        const double error = std::fabs(height(z, c) - (za + slope * (c - a)));
        if (error > worst_error) worst_error = error, worst = c;
      }
    }
    if (worst < 0) continue;
    keep[static_cast<std::size_t>(worst)] = 1;
    if (worst - a > 1) spans.push_back({a, worst});
    if (b - worst > 1) spans.push_back({worst, b});
  }
  std::vector<std::int32_t> columns;
  for (std::int32_t c = 0; c < w; ++c) {
    if (keep[static_cast<std::size_t>(c)] != 0) columns.push_back(c);
  }
  return columns;
}

}  // namespace

HiddenBottomMap HiddenBottoms(const LayerHeights& layer, const std::vector<LayerHeights>& below,
                              const NodeWindow& window) {
  HiddenBottomMap map;
  map.flags.assign(layer.bottom.size(), 0);
  const std::int32_t w = window.Columns(), h = window.Rows();
  if (below.empty() || w < 1 || h < 1) return map;
  const std::vector<std::uint8_t> near_material = NearMaterial(layer, window);
  std::vector<std::uint64_t> row_digests(static_cast<std::size_t>(h));
  ParallelFor(0, h, [&](std::int64_t r64) {
    const auto r = static_cast<std::int32_t>(r64);
    std::uint64_t digest = 14695981039346656037ull;  // FNV-1a over the row's flags
    // Only nodes of cells that hold material are ever read: the flags elsewhere stay 0, so
    // that the digest changes only with what the mesh shows.
    const std::uint8_t* near = near_material.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
    for (std::int32_t c = 0; c < w; ++c) {
      const std::size_t g = window.Node(r, c);
      std::uint8_t hidden = 0;
      // Nearest first: the layer just below is the one a bottom usually lies on.
      for (auto other = below.rbegin(); other != below.rend() && near[c] != 0; ++other) {
        if (other->top[g] == layer.bottom[g] && !other->Empty(g)) {
          hidden = 1;
          break;
        }
      }
      map.flags[g] = hidden;
      digest = (digest ^ hidden) * 1099511628211ull;
    }
    row_digests[static_cast<std::size_t>(r)] = digest;
  });
  std::uint64_t digest = 14695981039346656037ull;
  for (std::uint64_t row : row_digests) digest = (digest ^ row) * 1099511628211ull;
  map.digest = digest;
  return map;
}

float HeightToleranceForPicture(float window_dx, std::int32_t view_width, float pixel_fraction) {
  if (view_width <= 0) return 0.0f;
  // The camera's horizontal field is 1.1 times what the front edge subtends.
  return pixel_fraction * window_dx * 1.1f / static_cast<float>(view_width);
}

MeshData BuildSimplifiedMesh(const LayerHeights& layer, const NodeWindow& window,
                             const SurfaceTolerance& tolerance,
                             std::span<const std::uint8_t> bottom_hidden) {
  MeshData mesh;
  const std::int32_t w = window.Columns(), h = window.Rows();
  if (w < 1 || h < 1) return mesh;
  const std::size_t nn = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const float s = window.spacing;

  std::vector<std::uint8_t> top_flags(nn), bottom_flags(nn);
  ParallelFor(0, h, [&](std::int64_t r64) {
    const auto r = static_cast<std::int32_t>(r64);
    for (std::int32_t c = 0; c < w; ++c) {
      const std::size_t g = window.Node(r, c);
      const std::size_t k = static_cast<std::size_t>(r) * static_cast<std::size_t>(w) +
                            static_cast<std::size_t>(c);
      const std::uint8_t material = layer.Empty(g) ? 0 : kMaterial;
      top_flags[k] = material;
      bottom_flags[k] = material |
                        (!bottom_hidden.empty() && bottom_hidden[g] != 0 ? kHidden : 0);
    }
  });

  std::vector<Triangle> triangles;
  std::vector<std::uint8_t> marks[2];
  NodeNormals normals;
  if (w >= 2 && h >= 2) {
    normals = ComputeNormals(layer, window, NearMaterial(layer, window));
    const std::vector<std::uint8_t>* flags[2] = {&bottom_flags, &top_flags};
    const std::span<const float> heights[2] = {layer.bottom, layer.top};
    std::vector<Piece> pieces[2];
    for (std::uint8_t surface = 0; surface < 2; ++surface) {
      pieces[surface] = SurfaceCut(heights[surface], window, *flags[surface], normals, tolerance)
                            .Pieces();
      marks[surface] = MarkCorners(pieces[surface], *flags[surface], w, h);
    }
    // Pieces in fixed blocks, joined in order.
    constexpr std::int64_t kBlocks = 64;
    std::vector<std::vector<Triangle>> parts(2 * kBlocks);
    for (std::uint8_t surface = 0; surface < 2; ++surface) {
      const auto total = static_cast<std::int64_t>(pieces[surface].size());
      ParallelFor(0, kBlocks, [&](std::int64_t b) {
        auto& out = parts[static_cast<std::size_t>(surface * kBlocks + b)];
        for (std::int64_t i = BlockStart(total, kBlocks, b); i < BlockStart(total, kBlocks, b + 1); ++i) {
          TrianglesOf(pieces[surface][static_cast<std::size_t>(i)], *flags[surface], marks[surface],
                      w, surface, out);
        }
      });
    }
    for (const auto& part : parts) triangles.insert(triangles.end(), part.begin(), part.end());
    // Near rows first, as the full mesh draws them: see-through layers blend in that order.
    std::stable_sort(triangles.begin(), triangles.end(), [](const Triangle& a, const Triangle& b) {
      if (a.row != b.row) return a.row < b.row;
      if (a.column != b.column) return a.column < b.column;
      return a.surface < b.surface;
    });
  }

  // Vertices in order of first reference. The numbers per node are kept blocks, set on the
  // threads: a flat layer of a few triangles clears no grid-sized array on one thread.
  const std::size_t id_count = triangles.empty() ? 0 : nn;
  ScratchArray<std::uint32_t> bottom_ids(id_count, BlockFill::kAnyBytes);
  ScratchArray<std::uint32_t> top_ids(id_count, BlockFill::kAnyBytes);
  ScratchArray<std::uint32_t>* ids[2] = {&bottom_ids, &top_ids};
  for (ScratchArray<std::uint32_t>* surface_ids : ids) {
    ParallelForChunks(static_cast<std::int64_t>(id_count), std::int64_t{1} << 16,
                      [&](std::int64_t begin, std::int64_t end) {
                        std::fill(surface_ids->data() + begin, surface_ids->data() + end, UINT32_MAX);
                      });
  }
  mesh.indices.reserve(3 * triangles.size());
  for (const Triangle& t : triangles) {
    for (std::uint32_t node : t.node) {
      std::uint32_t& id = (*ids[t.surface])[node];
      if (id == UINT32_MAX) {
        const auto r = static_cast<std::int32_t>(node / static_cast<std::uint32_t>(w));
        const auto c = static_cast<std::int32_t>(node % static_cast<std::uint32_t>(w));
        const std::size_t g = window.Node(r, c);
        const Vec3 n = normals.At(r, c);
        id = static_cast<std::uint32_t>(mesh.vertices.size());
        mesh.vertices.push_back(MakeVertex(static_cast<float>(c) * s, static_cast<float>(r) * s,
                                           t.surface == 1 ? layer.top[g] : layer.bottom[g],
                                           t.surface == 1 ? n : Vec3{-n.x, -n.y, -n.z}));
      }
      mesh.indices.push_back(id);
    }
  }

  // The front wall, closed against both surfaces' front edges.
  if (w >= 2) {
    if (marks[0].empty()) marks[0].assign(nn, 0), marks[1].assign(nn, 0);
    const std::vector<std::int32_t> columns =
        WallColumns(layer, window, bottom_flags, marks[0], marks[1], tolerance.height);
    const Vec3 facing{0.0f, -1.0f, 0.0f};
    std::vector<std::uint32_t> bottom_id(columns.size(), UINT32_MAX), top_id(columns.size(), UINT32_MAX);
    auto id = [&](std::size_t k, bool top) {
      std::uint32_t& slot = (top ? top_id : bottom_id)[k];
      if (slot == UINT32_MAX) {
        const std::size_t g = window.Node(0, columns[k]);
        slot = static_cast<std::uint32_t>(mesh.vertices.size());
        mesh.vertices.push_back(MakeVertex(static_cast<float>(columns[k]) * s, 0.0f,
                                           top ? layer.top[g] : layer.bottom[g], facing));
      }
      return slot;
    };
    for (std::size_t k = 0; k + 1 < columns.size(); ++k) {
      if (layer.Empty(window.Node(0, columns[k])) && layer.Empty(window.Node(0, columns[k + 1]))) continue;
      const std::uint32_t fb0 = id(k, false), ft1 = id(k + 1, true), ft0 = id(k, true);
      mesh.indices.insert(mesh.indices.end(), {fb0, ft1, ft0});
      const std::uint32_t fb1 = id(k + 1, false);
      mesh.indices.insert(mesh.indices.end(), {fb0, fb1, ft1});
    }
  }
  return mesh;
}

}  // namespace vorlen
