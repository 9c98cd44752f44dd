#include "mesh/closed_solid.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "base/parallel.h"

namespace vorlen {
namespace {

constexpr std::uint32_t kNoVertex = std::numeric_limits<std::uint32_t>::max();
// Bits, so that one byte per cell can hold neither, one or both triangles. The two meet along the
// diagonal from (r, c + 1) to (r + 1, c).
constexpr std::uint8_t kLowerTriangle = 1;  // nodes (r, c), (r, c + 1), (r + 1, c)
constexpr std::uint8_t kUpperTriangle = 2;  // nodes (r, c + 1), (r + 1, c + 1), (r + 1, c)

// The window's nodes and which of its triangles the solid holds, for the cell rows
// [first_row, end_row) of the window (and the node rows they span): a band builds from
// its own rows and the one on either side.
class WindowCells {
 public:
  WindowCells(const Grid& grid, std::span<const float> bottom, std::span<const float> top,
              std::int32_t first_row = 0, std::int32_t end_row = std::numeric_limits<std::int32_t>::max())
      : grid_(grid), bottom_(bottom), top_(top) {
    mx_ = grid.MarginNodesX();
    my_ = grid.MarginNodesY();
    width_ = grid.grid_n - 2 * mx_;
    height_ = grid.grid_m - 2 * my_;
    const std::size_t nodes = static_cast<std::size_t>(grid.NodeCount());
    if (width_ < 2 || height_ < 2 || bottom.size() < nodes || top.size() < nodes) {
      width_ = height_ = 0;
      return;
    }
    row0_ = std::clamp(first_row, 0, height_ - 1);
    row1_ = std::clamp(end_row, row0_, height_ - 1);
    empty_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(row1_ - row0_ + 1));
    for (std::int32_t r = row0_; r <= row1_; ++r) {
      for (std::int32_t c = 0; c < width_; ++c) {
        const std::size_t g = GridIndex(r, c);
        empty_[Node(r, c)] = top[g] - bottom[g] == 0.0f ? 1 : 0;
      }
    }
    cells_.resize(static_cast<std::size_t>(width_ - 1) * static_cast<std::size_t>(row1_ - row0_));
    for (std::int32_t r = row0_; r < row1_; ++r) {
      for (std::int32_t c = 0; c + 1 < width_; ++c) {
        const bool shared = !empty_[Node(r, c + 1)] || !empty_[Node(r + 1, c)];
        std::uint8_t flags = 0;
        if (shared || !empty_[Node(r, c)]) flags |= kLowerTriangle;
        if (shared || !empty_[Node(r + 1, c + 1)]) flags |= kUpperTriangle;
        cells_[Cell(r, c)] = flags;
      }
    }
  }

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::size_t Node(std::int32_t r, std::int32_t c) const {
    return static_cast<std::size_t>(r - row0_) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(c);
  }
  std::size_t GridIndex(std::int32_t r, std::int32_t c) const {
    return grid_.Index(mx_ + c, my_ + r);
  }
  bool IsEmpty(std::size_t node) const { return empty_[node] != 0; }
  float X(std::int32_t c) const { return grid_.NodeX(mx_ + c); }
  float Y(std::int32_t r) const { return grid_.NodeY(my_ + r); }
  float Bottom(std::int32_t r, std::int32_t c) const { return bottom_[GridIndex(r, c)]; }
  float Top(std::int32_t r, std::int32_t c) const { return top_[GridIndex(r, c)]; }

  // Whether the solid holds the triangle `which` of cell (r, c); cells outside the window
  // hold nothing.
  bool Holds(std::int32_t r, std::int32_t c, std::uint8_t which) const {
    // There is one row and one column fewer of cells than of nodes, hence the + 1. Because of this
    // test callers can ask for a neighbour at r - 1 or c + 1 without checking the window's edge
    // themselves.
    if (r < 0 || c < 0 || r + 1 >= height_ || c + 1 >= width_) return false;
    return (cells_[Cell(r, c)] & which) != 0;
  }

 private:
  std::size_t Cell(std::int32_t r, std::int32_t c) const {
    return static_cast<std::size_t>(r - row0_) * static_cast<std::size_t>(width_ - 1) +
           static_cast<std::size_t>(c);
  }

  const Grid& grid_;
  std::span<const float> bottom_;
  std::span<const float> top_;
  std::int32_t mx_ = 0;
  std::int32_t my_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t row0_ = 0;  // the first node and cell row held
  std::int32_t row1_ = 0;  // the last node row held; cells up to row1_ - 1
  std::vector<std::uint8_t> empty_;
  std::vector<std::uint8_t> cells_;
};

struct NodeRef {
  std::int32_t r;
  std::int32_t c;
};

// One band of cell rows [r0, r1) of a layer. Its vertices are numbered from 0 in order of
// first use, as one pass over all rows would number them: a top and a bottom vertex per
// node, one vertex where the node is empty. A node of row r0 that the cells above already
// use has the numbers the band above gave it.
struct Band {
  std::int32_t r0 = 0, r1 = 0;
  std::unique_ptr<WindowCells> cells;  // cell rows r0 - 1 to r1
  std::vector<std::uint32_t> top, bottom;  // numbers of nodes of rows r0 to r1, or kNoVertex
  std::vector<std::uint8_t> above;         // per column: row r0's node is the band above's
  std::size_t vertices = 0;
  std::size_t surface_indices = 0;  // of the top faces (as many for the bottom)
  std::size_t wall_indices = 0;

  std::size_t Local(NodeRef n) const {
    return static_cast<std::size_t>(n.r - r0) * static_cast<std::size_t>(cells->width()) +
           static_cast<std::size_t>(n.c);
  }
  std::size_t LastRow(std::int32_t c) const {
    return static_cast<std::size_t>(r1 - r0) * static_cast<std::size_t>(cells->width()) +
           static_cast<std::size_t>(c);
  }
};

// The first pass: hands out the band's numbers in order of first use.
class NumberingPass {
 public:
  explicit NumberingPass(Band& band) : band_(band) {}
  bool IsEmpty(NodeRef n) const { return band_.cells->IsEmpty(band_.cells->Node(n.r, n.c)); }
  std::uint32_t Top(NodeRef n) {
    if (n.r == band_.r0 && band_.above[static_cast<std::size_t>(n.c)]) return 0;
    const std::size_t node = band_.Local(n);
    if (band_.top[node] == kNoVertex) {
      band_.top[node] = Next();
      if (IsEmpty(n)) band_.bottom[node] = band_.top[node];
    }
    return band_.top[node];
  }
  std::uint32_t Bottom(NodeRef n) {
    if (n.r == band_.r0 && band_.above[static_cast<std::size_t>(n.c)]) return 0;
    if (IsEmpty(n)) return Top(n);
    const std::size_t node = band_.Local(n);
    if (band_.bottom[node] == kNoVertex) band_.bottom[node] = Next();
    return band_.bottom[node];
  }

 private:
  std::uint32_t Next() { return static_cast<std::uint32_t>(band_.vertices++); }
  Band& band_;
};

// The second pass: the layer's numbers of the band's nodes, from the band's (and, on its
// first row, the band above's) with their places in the layer.
class LookupPass {
 public:
  LookupPass(const Band& band, std::uint32_t base, const Band* above, std::uint32_t above_base)
      : band_(band), base_(base), above_(above), above_base_(above_base) {}
  bool IsEmpty(NodeRef n) const { return band_.cells->IsEmpty(band_.cells->Node(n.r, n.c)); }
  std::uint32_t Top(NodeRef n) const {
    if (n.r == band_.r0 && band_.above[static_cast<std::size_t>(n.c)]) {
      return above_base_ + above_->top[above_->LastRow(n.c)];
    }
    return base_ + band_.top[band_.Local(n)];
  }
  std::uint32_t Bottom(NodeRef n) const {
    if (n.r == band_.r0 && band_.above[static_cast<std::size_t>(n.c)]) {
      return above_base_ + above_->bottom[above_->LastRow(n.c)];
    }
    return base_ + band_.bottom[band_.Local(n)];  // the top's number where the node is empty
  }

 private:
  const Band& band_;
  std::uint32_t base_;
  const Band* above_;
  std::uint32_t above_base_;
};

// Where the first pass counts the indices, the second writes them.
struct IndexCount {
  std::size_t& count;
  void Add(std::uint32_t, std::uint32_t, std::uint32_t) { count += 3; }
};
struct IndexOut {
  std::uint32_t* at;
  void Add(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    at[0] = a;
    at[1] = b;
    at[2] = c;
    at += 3;
  }
};

// The wall under the top edge p -> q of the solid's border: it runs q -> p along the top
// and p -> q along the bottom, so that both faces' edges are matched. At an empty end the
// wall narrows to a point; between two empty ends there is none.
template <typename Numbers, typename Out>
void AddWall(Numbers& numbers, Out& out, NodeRef p, NodeRef q) {
  const bool p_empty = numbers.IsEmpty(p);
  const bool q_empty = numbers.IsEmpty(q);
  if (p_empty && q_empty) return;
  if (!p_empty) out.Add(numbers.Top(q), numbers.Top(p), numbers.Bottom(p));
  if (!q_empty) out.Add(numbers.Top(q), numbers.Bottom(p), numbers.Bottom(q));
}

// The band's triangles in the order of one pass over the rows: per cell its lower then its
// upper triangle, each with its top face, its bottom face and the walls on its edges where
// the solid ends.
template <typename Numbers, typename Out>
void ScanBand(const Band& band, Numbers& numbers, Out& tops, Out& bottoms, Out& walls) {
  const WindowCells& cells = *band.cells;
  for (std::int32_t r = band.r0; r < band.r1; ++r) {
    for (std::int32_t c = 0; c + 1 < cells.width(); ++c) {
      const NodeRef a{r, c}, b{r, c + 1}, d{r + 1, c + 1}, e{r + 1, c};
      if (cells.Holds(r, c, kLowerTriangle)) {  // a -> b -> e, counter-clockwise from above
        tops.Add(numbers.Top(a), numbers.Top(b), numbers.Top(e));
        bottoms.Add(numbers.Bottom(a), numbers.Bottom(e), numbers.Bottom(b));
        if (!cells.Holds(r - 1, c, kUpperTriangle)) AddWall(numbers, walls, a, b);
        if (!cells.Holds(r, c, kUpperTriangle)) AddWall(numbers, walls, b, e);
        if (!cells.Holds(r, c - 1, kUpperTriangle)) AddWall(numbers, walls, e, a);
      }
      if (cells.Holds(r, c, kUpperTriangle)) {  // b -> d -> e
        tops.Add(numbers.Top(b), numbers.Top(d), numbers.Top(e));
        bottoms.Add(numbers.Bottom(b), numbers.Bottom(e), numbers.Bottom(d));
        if (!cells.Holds(r, c + 1, kLowerTriangle)) AddWall(numbers, walls, b, d);
        if (!cells.Holds(r + 1, c, kLowerTriangle)) AddWall(numbers, walls, d, e);
        if (!cells.Holds(r, c, kLowerTriangle)) AddWall(numbers, walls, e, b);
      }
    }
  }
}

// Unit length of `n`, or of `fallback` when `n` vanishes, or +z when both do.
void SetUnitNormal(float* out, const std::array<double, 3>& n, const std::array<double, 3>& fallback) {
  for (const auto* v : {&n, &fallback}) {
    const double length = std::sqrt((*v)[0] * (*v)[0] + (*v)[1] * (*v)[1] + (*v)[2] * (*v)[2]);
    // A NaN length fails the first test and an infinite one the second, so either moves on to the
    // next candidate instead of reaching the output.
    if (length > 0.0 && std::isfinite(length)) {
      for (int k = 0; k < 3; ++k) out[k] = static_cast<float>((*v)[k] / length);
      return;
    }
  }
  out[0] = 0.0f;
  out[1] = 0.0f;
  out[2] = 1.0f;
}

}  // namespace

std::array<double, 3> FaceNormal(const float* a, const float* b, const float* c) {
  // Widened to double before subtracting, so short edges far from the origin keep their precision.
  // Corners (0, 0, 0), (1, 0, 0), (0, 1, 0) give (0, 0, 1): counter-clockwise from above points
  // up.
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

namespace {

// The first pass over a band: its cells, its numbers and its counts.
void NumberBand(const Grid& grid, const SolidHeights& layer, Band& band) {
  band.cells = std::make_unique<WindowCells>(grid, layer.bottom, layer.top, band.r0 - 1, band.r1 + 1);
  const WindowCells& cells = *band.cells;
  const auto w = static_cast<std::size_t>(cells.width());
  band.top.assign(w * static_cast<std::size_t>(band.r1 - band.r0 + 1), kNoVertex);
  band.bottom.assign(band.top.size(), kNoVertex);
  band.above.assign(w, 0);
  if (band.r0 > 0) {
    // A node of row r0 is used above when a held triangle of cell row r0 - 1 has it as a
    // corner: the upper one of the cell to its left, both of the cell to its right.
    for (std::int32_t c = 0; c < cells.width(); ++c) {
      band.above[static_cast<std::size_t>(c)] = cells.Holds(band.r0 - 1, c - 1, kUpperTriangle) ||
                                                cells.Holds(band.r0 - 1, c, kLowerTriangle) ||
                                                cells.Holds(band.r0 - 1, c, kUpperTriangle);
    }
  }
  NumberingPass numbers(band);
  std::size_t bottom_indices = 0;
  IndexCount tops{band.surface_indices}, bottoms{bottom_indices}, walls{band.wall_indices};
  ScanBand(band, numbers, tops, bottoms, walls);
}

// Where a band's part goes in its layer's solid.
struct BandPlace {
  std::size_t vertex = 0, top = 0, bottom = 0, wall = 0;
};

// Sizes a layer's solid for its bands and gives each band its place (one more at the end).
std::vector<BandPlace> PlaceBands(std::span<const Band> bands, ClosedSolid& solid) {
  std::vector<BandPlace> places(bands.size() + 1);
  for (std::size_t k = 0; k < bands.size(); ++k) {
    places[k + 1].vertex = places[k].vertex + bands[k].vertices;
    places[k + 1].top = places[k].top + bands[k].surface_indices;
    places[k + 1].wall = places[k].wall + bands[k].wall_indices;
  }
  const std::size_t surface = places.back().top;
  for (BandPlace& place : places) {
    place.bottom = surface + place.top;
    place.wall += 2 * surface;
  }
  solid.positions.resize(3 * places.back().vertex);
  solid.indices.resize(places.back().wall);
  solid.surface_index_count = 2 * surface;
  return places;
}

// The second pass over band k: its vertices and triangles in their places.
void WriteBand(std::span<const Band> bands, std::span<const BandPlace> places, std::size_t k,
               ClosedSolid& solid) {
  const Band& band = bands[k];
  const WindowCells& cells = *band.cells;
  const auto base = static_cast<std::uint32_t>(places[k].vertex);
  float* positions = solid.positions.data();
  for (std::int32_t r = band.r0; r <= band.r1; ++r) {
    for (std::int32_t c = 0; c < cells.width(); ++c) {
      const std::size_t node = band.Local({r, c});
      auto put = [&](std::uint32_t number, float z) {
        float* p = positions + 3 * (std::size_t{base} + number);
        p[0] = cells.X(c);
        p[1] = cells.Y(r);
        p[2] = z;
      };
      if (band.top[node] != kNoVertex) put(band.top[node], cells.Top(r, c));
      if (band.bottom[node] != kNoVertex && band.bottom[node] != band.top[node]) {
        put(band.bottom[node], cells.Bottom(r, c));
      }
    }
  }
  const LookupPass numbers(band, base, k > 0 ? &bands[k - 1] : nullptr,
                           k > 0 ? static_cast<std::uint32_t>(places[k - 1].vertex) : 0);
  std::uint32_t* indices = solid.indices.data();
  IndexOut tops{indices + places[k].top}, bottoms{indices + places[k].bottom},
      walls{indices + places[k].wall};
  ScanBand(band, numbers, tops, bottoms, walls);
}

}  // namespace

std::vector<ClosedSolid> BuildClosedSolids(const Grid& grid, std::span<const SolidHeights> layers) {
  // Bands of cell rows of every layer are worked on all threads at once, in two passes:
  // the first numbers each band's vertices in the order one pass over all rows would and
  // counts its triangles, the second writes them into their places. The solid is exactly
  // that one pass's, for any number of bands.
  std::vector<ClosedSolid> solids(layers.size());
  const std::int32_t rows = grid.grid_m - 2 * grid.MarginNodesY() - 1;
  const std::int32_t columns = grid.grid_n - 2 * grid.MarginNodesX();
  const auto nodes = static_cast<std::size_t>(grid.NodeCount());
  struct Task {
    std::size_t layer;
    std::size_t band;
  };
  std::vector<Task> tasks;
  std::vector<std::vector<Band>> bands(layers.size());
  if (rows >= 1 && columns >= 2) {
    // One band is the plain pass; with threads, a few bands per thread and layer.
    const std::int64_t wanted = ThreadCount() > 1 ? 4 * ThreadCount() : 1;
    const auto per_layer = static_cast<std::int32_t>(std::min<std::int64_t>(rows, wanted));
    for (std::size_t l = 0; l < layers.size(); ++l) {
      if (layers[l].bottom.size() < nodes || layers[l].top.size() < nodes) continue;
      bands[l].resize(static_cast<std::size_t>(per_layer));
      for (std::int32_t k = 0; k < per_layer; ++k) {
        Band& band = bands[l][static_cast<std::size_t>(k)];
        band.r0 = static_cast<std::int32_t>(BlockStart(rows, per_layer, k));
        band.r1 = static_cast<std::int32_t>(BlockStart(rows, per_layer, k + 1));
        tasks.push_back({l, static_cast<std::size_t>(k)});
      }
    }
  }
  ParallelFor(0, static_cast<std::int64_t>(tasks.size()), [&](std::int64_t i) {
    const Task& t = tasks[static_cast<std::size_t>(i)];
    NumberBand(grid, layers[t.layer], bands[t.layer][t.band]);
  });
  std::vector<std::vector<BandPlace>> places(layers.size());
  for (std::size_t l = 0; l < layers.size(); ++l) {
    if (!bands[l].empty()) places[l] = PlaceBands(bands[l], solids[l]);
  }
  ParallelFor(0, static_cast<std::int64_t>(tasks.size()), [&](std::int64_t i) {
    const Task& t = tasks[static_cast<std::size_t>(i)];
    WriteBand(bands[t.layer], places[t.layer], t.band, solids[t.layer]);
  });
  for (ClosedSolid& solid : solids) {
    if (solid.indices.empty()) solid = ClosedSolid{};
  }
  return solids;
}

ClosedSolid BuildClosedSolid(const Grid& grid, std::span<const float> bottom,
                             std::span<const float> top) {
  const SolidHeights layer{bottom, top};
  return std::move(BuildClosedSolids(grid, std::span(&layer, 1)).front());
}

ClosedSolid BuildClosedSolid(const Grid& grid, const LayerSnapshot& layer) {
  // A snapshot lacking either height field gives an empty solid.
  if (!layer.bottom || !layer.top) return {};
  return BuildClosedSolid(grid, *layer.bottom, *layer.top);
}

double EnclosedVolume(const ClosedSolid& solid) {
  double sum = 0.0;
  const float* p = solid.positions.data();
  for (std::size_t i = 0; i + 2 < solid.indices.size(); i += 3) {
    const float* a = p + 3 * std::size_t{solid.indices[i]};
    const float* b = p + 3 * std::size_t{solid.indices[i + 1]};
    const float* c = p + 3 * std::size_t{solid.indices[i + 2]};
    // a . (b x c) summed in double: exact enough for layout coordinates in micrometres.
    const double bx = b[0], by = b[1], bz = b[2], cx = c[0], cy = c[1], cz = c[2];
    // Six times the signed volume of the tetrahedron between this triangle and the origin.
    // Triangles facing away from the origin add, those facing it subtract, and what lies outside
    // the solid cancels, provided the surface is closed and wound consistently.
    sum += a[0] * (by * cz - bz * cy) + a[1] * (bz * cx - bx * cz) + a[2] * (bx * cy - by * cx);
  }
  return sum / 6.0;
}

std::size_t ShadedVertexCount(const ClosedSolid& solid) {
  // One extra vertex per wall index. A layer present at all nodes of a 2 by 2 window has 8
  // vertices, 12 face indices and 24 wall indices, so 32 vertices.
  return solid.VertexCount() + (solid.indices.size() - solid.surface_index_count);
}

MeshData ShadedSolidMesh(const ClosedSolid& solid) {
  MeshData mesh;
  // Both arrays get their final size first, because ShadeSolidInto writes by position and never
  // grows them.
  mesh.vertices.resize(ShadedVertexCount(solid));
  mesh.indices.resize(solid.indices.size());
  ShadeSolidInto(solid, mesh.vertices.data(), mesh.indices.data());
  return mesh;
}

std::vector<std::vector<std::array<float, 3>>> SurfaceVertexNormals(
    std::span<const ClosedSolid* const> solids) {
  // Each vertex sums its faces in their order, as one pass would. The faces of every solid
  // are cut into chunks, all worked on all threads at once: a vertex that only one chunk
  // touches is summed there, the touches of the others are kept and added afterwards,
  // chunk after chunk.
  constexpr std::uint32_t kUntouched = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint32_t kShared = kUntouched - 1;
  const std::array<double, 3> none{0.0, 0.0, 0.0};
  struct Chunk {
    std::size_t solid;
    std::uint32_t number;  // within its solid
    std::size_t begin, end;  // faces
  };
  struct Touch {
    std::uint32_t vertex;
    std::array<float, 3> n;
  };
  std::vector<Chunk> chunks;
  // Single precision is plenty for the few faces around a vertex and halves the memory.
  std::vector<std::vector<std::array<float, 3>>> normals(solids.size());
  std::vector<std::vector<std::uint32_t>> owners(solids.size());
  for (std::size_t l = 0; l < solids.size(); ++l) {
    const ClosedSolid& solid = *solids[l];
    normals[l].assign(solid.VertexCount(), {0.0f, 0.0f, 0.0f});
    owners[l].assign(solid.VertexCount(), kUntouched);
    const auto faces = static_cast<std::int64_t>(solid.surface_index_count / 3);
    const std::int64_t count = std::clamp<std::int64_t>(faces / 256, 1, 4 * ThreadCount());
    for (std::int64_t c = 0; c < count && faces > 0; ++c) {
      chunks.push_back({l, static_cast<std::uint32_t>(c), static_cast<std::size_t>(BlockStart(faces, count, c)),
                        static_cast<std::size_t>(BlockStart(faces, count, c + 1))});
    }
  }
  auto face = [](const ClosedSolid& solid, const std::uint32_t* t) {
    const float* p = solid.positions.data();
    return FaceNormal(p + 3 * std::size_t{t[0]}, p + 3 * std::size_t{t[1]}, p + 3 * std::size_t{t[2]});
  };
  ParallelFor(0, static_cast<std::int64_t>(chunks.size()), [&](std::int64_t i) {
    const Chunk& chunk = chunks[static_cast<std::size_t>(i)];
    const ClosedSolid& solid = *solids[chunk.solid];
    std::vector<std::uint32_t>& owner = owners[chunk.solid];
    for (std::size_t k = 3 * chunk.begin; k < 3 * chunk.end; ++k) {
      std::atomic_ref<std::uint32_t> slot(owner[solid.indices[k]]);
      std::uint32_t seen = slot.load(std::memory_order_relaxed);
      while (seen != chunk.number && seen != kShared &&
             !slot.compare_exchange_weak(seen, seen == kUntouched ? chunk.number : kShared,
                                         std::memory_order_relaxed)) {
      }
    }
  });
  std::vector<std::vector<Touch>> later(chunks.size());
  ParallelFor(0, static_cast<std::int64_t>(chunks.size()), [&](std::int64_t i) {
    const Chunk& chunk = chunks[static_cast<std::size_t>(i)];
    const ClosedSolid& solid = *solids[chunk.solid];
    const std::vector<std::uint32_t>& owner = owners[chunk.solid];
    std::vector<std::array<float, 3>>& sums = normals[chunk.solid];
    for (std::size_t f = chunk.begin; f < chunk.end; ++f) {
      const std::uint32_t* t = solid.indices.data() + 3 * f;
      const auto n = face(solid, t);
      const std::array<float, 3> nf{static_cast<float>(n[0]), static_cast<float>(n[1]),
                                    static_cast<float>(n[2])};
      for (int k = 0; k < 3; ++k) {
        if (owner[t[k]] == chunk.number) {
          for (int j = 0; j < 3; ++j) sums[t[k]][j] += nf[j];
        } else {
          later[static_cast<std::size_t>(i)].push_back({t[k], nf});
        }
      }
    }
  });
  for (std::size_t i = 0; i < chunks.size(); ++i) {  // chunks are in face order per solid
    std::vector<std::array<float, 3>>& sums = normals[chunks[i].solid];
    for (const Touch& touch : later[i]) {
      for (int j = 0; j < 3; ++j) sums[touch.vertex][j] += touch.n[j];
    }
  }
  // Where top and bottom meet their normals cancel: such a vertex takes the normal of its
  // first face that has one (rare, so looked for only when needed).
  std::vector<std::vector<std::uint8_t>> cancelled(solids.size());
  std::vector<std::uint8_t> any_cancelled(solids.size(), 0);
  for (std::size_t l = 0; l < solids.size(); ++l) cancelled[l].assign(normals[l].size(), 0);
  std::vector<Chunk> vertex_chunks;
  for (std::size_t l = 0; l < solids.size(); ++l) {
    for (std::size_t v = 0; v < normals[l].size(); v += std::size_t{1} << 16) {
      vertex_chunks.push_back({l, 0, v, std::min(normals[l].size(), v + (std::size_t{1} << 16))});
    }
  }
  ParallelFor(0, static_cast<std::int64_t>(vertex_chunks.size()), [&](std::int64_t i) {
    const Chunk& chunk = vertex_chunks[static_cast<std::size_t>(i)];
    std::vector<std::array<float, 3>>& out = normals[chunk.solid];
    bool some = false;
    for (std::size_t v = chunk.begin; v < chunk.end; ++v) {
      const std::array<double, 3> n{out[v][0], out[v][1], out[v][2]};
      SetUnitNormal(out[v].data(), n, none);
      if (!(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 0.0)) {
        cancelled[chunk.solid][v] = 1;
        some = true;
      }
    }
    if (some) std::atomic_ref<std::uint8_t>(any_cancelled[chunk.solid]).store(1, std::memory_order_relaxed);
  });
  ParallelFor(0, static_cast<std::int64_t>(solids.size()), [&](std::int64_t l64) {
    const auto l = static_cast<std::size_t>(l64);
    if (any_cancelled[l] == 0) return;
    const ClosedSolid& solid = *solids[l];
    for (std::size_t i = 0; i < solid.surface_index_count; i += 3) {
      const std::uint32_t* t = solid.indices.data() + i;
      for (int k = 0; k < 3; ++k) {
        if (cancelled[l][t[k]] == 0) continue;
        const auto n = face(solid, t);
        if (n == none) continue;
        SetUnitNormal(normals[l][t[k]].data(), n, none);
        cancelled[l][t[k]] = 0;
      }
    }
  });
  return normals;
}

std::vector<std::array<float, 3>> SurfaceVertexNormals(const ClosedSolid& solid) {
  const ClosedSolid* one = &solid;
  return std::move(SurfaceVertexNormals(std::span(&one, 1)).front());
}

void ShadedVerticesInto(const ClosedSolid& solid, std::span<const std::array<float, 3>> normals,
                        std::size_t first, std::size_t count, MeshVertex* out) {
  const std::size_t vertex_count = solid.VertexCount();
  const float* p = solid.positions.data();
  const std::array<double, 3> none{0.0, 0.0, 0.0};
  for (std::size_t v = first; v < first + count; ++v, ++out) {
    if (v < vertex_count) {
      for (int j = 0; j < 3; ++j) out->position[j] = p[3 * v + j];
      for (int j = 0; j < 3; ++j) out->normal[j] = normals[v][j];
      continue;
    }
    // Each wall triangle has vertices of its own with its face normal.
    const std::size_t i = solid.surface_index_count + (v - vertex_count);
    const std::uint32_t* t = solid.indices.data() + (i - i % 3);
    const std::array<double, 3> n =
        FaceNormal(p + 3 * std::size_t{t[0]}, p + 3 * std::size_t{t[1]}, p + 3 * std::size_t{t[2]});
    for (int j = 0; j < 3; ++j) out->position[j] = p[3 * std::size_t{solid.indices[i]} + j];
    SetUnitNormal(out->normal, n, none);
  }
}

void ShadedIndicesInto(const ClosedSolid& solid, std::size_t first, std::size_t count,
                       std::uint32_t* out) {
  const std::size_t vertex_count = solid.VertexCount();
  for (std::size_t i = first; i < first + count; ++i) {
    *out++ = i < solid.surface_index_count
                 ? solid.indices[i]
                 : static_cast<std::uint32_t>(vertex_count + (i - solid.surface_index_count));
  }
}

void ShadeSolidInto(const ClosedSolid& solid, MeshVertex* vertices, std::uint32_t* indices) {
  const std::vector<std::array<float, 3>> normals = SurfaceVertexNormals(solid);
  ShadedVerticesInto(solid, normals, 0, ShadedVertexCount(solid), vertices);
  ShadedIndicesInto(solid, 0, solid.indices.size(), indices);
}

}  // namespace vorlen
