#include "mesh/closed_solid.h"

#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace vorlen {
namespace {

constexpr std::uint32_t kNoVertex = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint8_t kLowerTriangle = 1;  // nodes (r, c), (r, c + 1), (r + 1, c)
constexpr std::uint8_t kUpperTriangle = 2;  // nodes (r, c + 1), (r + 1, c + 1), (r + 1, c)

// The window's nodes and which of its triangles the solid holds.
class WindowCells {
 public:
  WindowCells(const Grid& grid, std::span<const float> bottom, std::span<const float> top)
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
    empty_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    for (std::int32_t r = 0; r < height_; ++r) {
      for (std::int32_t c = 0; c < width_; ++c) {
        const std::size_t g = GridIndex(r, c);
        empty_[Node(r, c)] = top[g] - bottom[g] == 0.0f;
      }
    }
    cells_.resize(static_cast<std::size_t>(width_ - 1) * static_cast<std::size_t>(height_ - 1));
    for (std::int32_t r = 0; r + 1 < height_; ++r) {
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
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(c);
  }
  std::size_t GridIndex(std::int32_t r, std::int32_t c) const {
    return grid_.Index(mx_ + c, my_ + r);
  }
  bool IsEmpty(std::size_t node) const { return empty_[node]; }
  float X(std::int32_t c) const { return grid_.NodeX(mx_ + c); }
  float Y(std::int32_t r) const { return grid_.NodeY(my_ + r); }
  float Bottom(std::int32_t r, std::int32_t c) const { return bottom_[GridIndex(r, c)]; }
  float Top(std::int32_t r, std::int32_t c) const { return top_[GridIndex(r, c)]; }

  // Whether the solid holds the triangle `which` of cell (r, c); cells outside the window
  // hold nothing.
  bool Holds(std::int32_t r, std::int32_t c, std::uint8_t which) const {
    if (r < 0 || c < 0 || r + 1 >= height_ || c + 1 >= width_) return false;
    return (cells_[Cell(r, c)] & which) != 0;
  }

 private:
  std::size_t Cell(std::int32_t r, std::int32_t c) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(width_ - 1) +
           static_cast<std::size_t>(c);
  }

  const Grid& grid_;
  std::span<const float> bottom_;
  std::span<const float> top_;
  std::int32_t mx_ = 0;
  std::int32_t my_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<bool> empty_;
  std::vector<std::uint8_t> cells_;
};

struct NodeRef {
  std::int32_t r;
  std::int32_t c;
};

// Hands out vertex numbers in order of first use: a top and a bottom vertex per node, one
// vertex where the node is empty.
class VertexNumbers {
 public:
  VertexNumbers(const WindowCells& cells, ClosedSolid& solid)
      : cells_(cells),
        solid_(solid),
        top_(static_cast<std::size_t>(cells.width()) * static_cast<std::size_t>(cells.height()),
             kNoVertex),
        bottom_(top_.size(), kNoVertex) {}

  std::uint32_t Top(NodeRef n) {
    const std::size_t node = cells_.Node(n.r, n.c);
    if (top_[node] == kNoVertex) {
      top_[node] = Add(n, cells_.Top(n.r, n.c));
      if (cells_.IsEmpty(node)) bottom_[node] = top_[node];
    }
    return top_[node];
  }
  std::uint32_t Bottom(NodeRef n) {
    const std::size_t node = cells_.Node(n.r, n.c);
    if (cells_.IsEmpty(node)) return Top(n);
    if (bottom_[node] == kNoVertex) bottom_[node] = Add(n, cells_.Bottom(n.r, n.c));
    return bottom_[node];
  }
  bool IsEmpty(NodeRef n) const { return cells_.IsEmpty(cells_.Node(n.r, n.c)); }

 private:
  std::uint32_t Add(NodeRef n, float z) {
    const auto number = static_cast<std::uint32_t>(solid_.positions.size() / 3);
    solid_.positions.push_back(cells_.X(n.c));
    solid_.positions.push_back(cells_.Y(n.r));
    solid_.positions.push_back(z);
    return number;
  }

  const WindowCells& cells_;
  ClosedSolid& solid_;
  std::vector<std::uint32_t> top_;
  std::vector<std::uint32_t> bottom_;
};

void AddTriangle(std::vector<std::uint32_t>& indices, std::uint32_t a, std::uint32_t b,
                 std::uint32_t c) {
  indices.push_back(a);
  indices.push_back(b);
  indices.push_back(c);
}

// The wall under the top edge p -> q of the solid's border: it runs q -> p along the top
// and p -> q along the bottom, so that both faces' edges are matched. At an empty end the
// wall narrows to a point; between two empty ends there is none.
void AddWall(VertexNumbers& numbers, std::vector<std::uint32_t>& indices, NodeRef p, NodeRef q) {
  const bool p_empty = numbers.IsEmpty(p);
  const bool q_empty = numbers.IsEmpty(q);
  if (p_empty && q_empty) return;
  if (!p_empty) AddTriangle(indices, numbers.Top(q), numbers.Top(p), numbers.Bottom(p));
  if (!q_empty) AddTriangle(indices, numbers.Top(q), numbers.Bottom(p), numbers.Bottom(q));
}

// Unit length of `n`, or of `fallback` when `n` vanishes, or +z when both do.
void SetUnitNormal(float* out, const std::array<double, 3>& n, const std::array<double, 3>& fallback) {
  for (const auto* v : {&n, &fallback}) {
    const double length = std::sqrt((*v)[0] * (*v)[0] + (*v)[1] * (*v)[1] + (*v)[2] * (*v)[2]);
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
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

ClosedSolid BuildClosedSolid(const Grid& grid, std::span<const float> bottom,
                             std::span<const float> top) {
  ClosedSolid solid;
  const WindowCells cells(grid, bottom, top);
  if (cells.width() == 0) return solid;
  VertexNumbers numbers(cells, solid);
  std::vector<std::uint32_t> bottom_faces;
  std::vector<std::uint32_t> walls;
  // Room for a layer over the whole window: two triangles per cell on each face.
  const std::size_t cell_indices = 6 * static_cast<std::size_t>(cells.width() - 1) *
                                   static_cast<std::size_t>(cells.height() - 1);
  solid.indices.reserve(2 * cell_indices);
  bottom_faces.reserve(cell_indices);
  solid.positions.reserve(6 * static_cast<std::size_t>(cells.width()) *
                          static_cast<std::size_t>(cells.height()));
  for (std::int32_t r = 0; r + 1 < cells.height(); ++r) {
    for (std::int32_t c = 0; c + 1 < cells.width(); ++c) {
      const NodeRef a{r, c}, b{r, c + 1}, d{r + 1, c + 1}, e{r + 1, c};
      if (cells.Holds(r, c, kLowerTriangle)) {  // a -> b -> e, counter-clockwise from above
        AddTriangle(solid.indices, numbers.Top(a), numbers.Top(b), numbers.Top(e));
        AddTriangle(bottom_faces, numbers.Bottom(a), numbers.Bottom(e), numbers.Bottom(b));
        if (!cells.Holds(r - 1, c, kUpperTriangle)) AddWall(numbers, walls, a, b);
        if (!cells.Holds(r, c, kUpperTriangle)) AddWall(numbers, walls, b, e);
        if (!cells.Holds(r, c - 1, kUpperTriangle)) AddWall(numbers, walls, e, a);
      }
      if (cells.Holds(r, c, kUpperTriangle)) {  // b -> d -> e
        AddTriangle(solid.indices, numbers.Top(b), numbers.Top(d), numbers.Top(e));
        AddTriangle(bottom_faces, numbers.Bottom(b), numbers.Bottom(e), numbers.Bottom(d));
        if (!cells.Holds(r, c + 1, kLowerTriangle)) AddWall(numbers, walls, b, d);
        if (!cells.Holds(r + 1, c, kLowerTriangle)) AddWall(numbers, walls, d, e);
        if (!cells.Holds(r, c, kLowerTriangle)) AddWall(numbers, walls, e, b);
      }
    }
  }
  solid.indices.insert(solid.indices.end(), bottom_faces.begin(), bottom_faces.end());
  solid.surface_index_count = solid.indices.size();
  solid.indices.insert(solid.indices.end(), walls.begin(), walls.end());
  return solid;
}

ClosedSolid BuildClosedSolid(const Grid& grid, const LayerSnapshot& layer) {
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
    sum += a[0] * (by * cz - bz * cy) + a[1] * (bz * cx - bx * cz) + a[2] * (bx * cy - by * cx);
  }
  return sum / 6.0;
}

std::size_t ShadedVertexCount(const ClosedSolid& solid) {
  return solid.VertexCount() + (solid.indices.size() - solid.surface_index_count);
}

MeshData ShadedSolidMesh(const ClosedSolid& solid) {
  MeshData mesh;
  mesh.vertices.resize(ShadedVertexCount(solid));
  mesh.indices.resize(solid.indices.size());
  ShadeSolidInto(solid, mesh.vertices.data(), mesh.indices.data());
  return mesh;
}

std::vector<std::array<float, 3>> SurfaceVertexNormals(const ClosedSolid& solid) {
  const std::size_t vertex_count = solid.VertexCount();
  const float* p = solid.positions.data();
  auto face = [&](const std::uint32_t* t) {
    return FaceNormal(p + 3 * std::size_t{t[0]}, p + 3 * std::size_t{t[1]}, p + 3 * std::size_t{t[2]});
  };
  const std::array<double, 3> none{0.0, 0.0, 0.0};
  // Single precision is plenty for the few faces around a vertex and halves the memory.
  std::vector<std::array<float, 3>> normals(vertex_count, {0.0f, 0.0f, 0.0f});
  for (std::size_t i = 0; i < solid.surface_index_count; i += 3) {
    const std::uint32_t* t = solid.indices.data() + i;
    const auto n = face(t);
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) normals[t[k]][j] += static_cast<float>(n[j]);
    }
  }
  // Where top and bottom meet their normals cancel: such a vertex takes the normal of its
  // first face that has one (rare, so looked for only when needed).
  std::vector<std::uint8_t> cancelled(vertex_count, 0);
  bool any_cancelled = false;
  for (std::size_t v = 0; v < vertex_count; ++v) {
    const std::array<double, 3> n{normals[v][0], normals[v][1], normals[v][2]};
    SetUnitNormal(normals[v].data(), n, none);
    if (!(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 0.0)) {
      cancelled[v] = 1;
      any_cancelled = true;
    }
  }
  for (std::size_t i = 0; any_cancelled && i < solid.surface_index_count; i += 3) {
    const std::uint32_t* t = solid.indices.data() + i;
    for (int k = 0; k < 3; ++k) {
      if (cancelled[t[k]] == 0) continue;
      const auto n = face(t);
      if (n == none) continue;
      SetUnitNormal(normals[t[k]].data(), n, none);
      cancelled[t[k]] = 0;
    }
  }
  return normals;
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
