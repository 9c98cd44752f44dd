#include "mesh/merged_mesh.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "base/parallel.h"
#include "mesh/front_wall.h"
#include "mesh/surface_normals.h"

namespace vorlen {

namespace {

// Rows differ a lot in cost (flat runs against rough surfaces) and the parallel loop splits
// its range into contiguous blocks: visiting the rows in a scattered order spreads rough
// regions over all blocks. Every row writes only its own output, so the result is the same.
class RowOrder {
 public:
  explicit RowOrder(std::int64_t rows) : rows_(rows) {
    stride_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(rows) * 0.618));
    while (rows_ > 0 && std::gcd(stride_, rows_) != 1) ++stride_;
  }
  std::int64_t operator()(std::int64_t i) const { return (i * stride_) % rows_; }

 private:
  std::int64_t rows_;
  std::int64_t stride_ = 1;
};

}  // namespace

MeshData BuildMergedMesh(const LayerHeights& layer, const std::vector<LayerHeights>& below,
                         const NodeWindow& win) {
  MeshData mesh;
  if (win.Columns() < 1 || win.Rows() < 1) return mesh;
  const std::size_t w = static_cast<std::size_t>(win.Columns());
  const float s = win.spacing;
  std::vector<Vec3> normals(w * static_cast<std::size_t>(win.Rows()));
  const RowOrder node_rows(win.Rows());
  ParallelFor(0, win.Rows(), [&](std::int64_t i) {
    const auto r = static_cast<std::int32_t>(node_rows(i));
    for (std::int32_t c = 0; c < win.Columns(); ++c) {
      normals[static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c)] =
          TopNormal(layer, win, r, c);
    }
  });
  const std::vector<LayerHeights> earlier_first_nearest(below.rbegin(), below.rend());
  // Blending clamps alpha to 1: such a layer replaces what it covers, in any order.
  const bool opaque = layer.alpha >= 1.0f;

  std::vector<MeshData> rows(static_cast<std::size_t>(std::max(win.Rows() - 1, 0)));
  const RowOrder cell_rows(win.Rows() - 1);
  ParallelFor(0, win.Rows() - 1, [&](std::int64_t i) {
    const auto r = static_cast<std::int32_t>(cell_rows(i));
    MeshData& out = rows[static_cast<std::size_t>(r)];
    // Local vertex numbers of the two node rows of this cell row, per surface.
    std::vector<std::uint32_t> ids(4 * w, UINT32_MAX);
    auto normal_at = [&](std::int32_t rr, std::int32_t cc) -> const Vec3& {
      return normals[static_cast<std::size_t>(rr) * w + static_cast<std::size_t>(cc)];
    };
    auto vertex = [&](bool top, std::int32_t dr, std::int32_t c) {
      std::uint32_t& id = ids[(top ? 2 * w : 0) + static_cast<std::size_t>(dr) * w +
                              static_cast<std::size_t>(c)];
      if (id == UINT32_MAX) {
        const std::size_t g = win.Node(r + dr, c);
        const Vec3 n = normal_at(r + dr, c);
        id = static_cast<std::uint32_t>(out.vertices.size());
        out.vertices.push_back(MakeVertex(static_cast<float>(c) * s,
                                          static_cast<float>(r + dr) * s,
                                          top ? layer.top[g] : layer.bottom[g],
                                          top ? n : Vec3{-n.x, -n.y, -n.z}));
      }
      return id;
    };
    struct Node {
      std::int32_t dr, c;
    };
    auto triangle = [&](bool top, Node a, Node b, Node d) {
      const std::uint32_t ia = vertex(top, a.dr, a.c), ib = vertex(top, b.dr, b.c),
                          id = vertex(top, d.dr, d.c);
      out.indices.insert(out.indices.end(), {ia, ib, id});
    };
    auto empty = [&](std::int32_t dr, std::int32_t c) { return layer.Empty(win.Node(r + dr, c)); };
    // A bottom triangle is hidden when a layer drawn earlier has a top triangle with the
    // very same corners there: equal depth fails the less-than test.
    auto hidden = [&](Node a, Node b, Node d) {
      const std::size_t ga = win.Node(r + a.dr, a.c), gb = win.Node(r + b.dr, b.c),
                        gd = win.Node(r + d.dr, d.c);
      for (const LayerHeights& other : earlier_first_nearest) {
        if (other.top[ga] == layer.bottom[ga] && other.top[gb] == layer.bottom[gb] &&
            other.top[gd] == layer.bottom[gd] &&
            !(other.Empty(ga) && other.Empty(gb) && other.Empty(gd))) {
          return true;
        }
      }
      return false;
    };
    auto same_normal = [](const Vec3& a, const Vec3& b) {
      return a.x == b.x && a.y == b.y && a.z == b.z;
    };
    // Cell state along the row.
    std::vector<std::uint8_t> state(w > 0 ? w - 1 : 0);
    enum : std::uint8_t {
      kEmit1 = 1, kEmit2 = 2, kHide1 = 4, kHide2 = 8, kRunTop = 16, kRunBottom = 32
    };
    for (std::int32_t c = 0; c + 1 < win.Columns(); ++c) {
      const bool ea = empty(0, c), eb = empty(0, c + 1), ed = empty(1, c), ee = empty(1, c + 1);
      std::uint8_t st = 0;
      if (!(ea && eb && ed)) st |= kEmit1;
      if (!(eb && ee && ed)) st |= kEmit2;
      if ((st & kEmit1) && hidden({0, c}, {0, c + 1}, {1, c})) st |= kHide1;
      if ((st & kEmit2) && hidden({0, c + 1}, {1, c + 1}, {1, c})) st |= kHide2;
      const std::size_t g00 = win.Node(r, c), g01 = win.Node(r, c + 1);
      const std::size_t g10 = win.Node(r + 1, c), g11 = win.Node(r + 1, c + 1);
      // A cell whose heights and normals do not change along x is one plane with the same
      // interpolated values however it is split; neighbours of that kind share their
      // common edge's values, so a run of them is one quad.
      const bool normals_along_x = same_normal(normal_at(r, c), normal_at(r, c + 1)) &&
                                   same_normal(normal_at(r + 1, c), normal_at(r + 1, c + 1));
      const float* top = layer.top.data();
      const float* bottom = layer.bottom.data();
      if ((st & kEmit1) && (st & kEmit2) && normals_along_x) {
        const bool bottom_hidden = (st & kHide1) && (st & kHide2);
        // Within a see-through layer the order of its own faces decides what blends over
        // what, and a run drawn at its first cell would put a face of a later cell before a
        // face of an earlier one. Its tops merge only where no lower face of the cell is
        // drawn at all; its lower faces stay as the cells give them.
        if (top[g00] == top[g01] && top[g10] == top[g11] && (opaque || bottom_hidden)) {
          st |= kRunTop;
        }
        if (opaque && !(st & (kHide1 | kHide2)) && bottom[g00] == bottom[g01] &&
            bottom[g10] == bottom[g11]) {
          st |= kRunBottom;
        }
      }
      state[static_cast<std::size_t>(c)] = st;
    }
    // Emission in the reference order of the cells; a run is emitted at its first cell.
    std::int32_t bottom_run_end = 0, top_run_end = 0;
    for (std::int32_t c = 0; c + 1 < win.Columns(); ++c) {
      const std::uint8_t st = state[static_cast<std::size_t>(c)];
      const bool bottom_in_run = c < bottom_run_end;
      const bool top_in_run = c < top_run_end;
      bool bottom_quad = false, top_quad = false;
      if (!bottom_in_run && (st & kRunBottom)) {
        std::int32_t e = c;
        while (e + 2 < win.Columns() && (state[static_cast<std::size_t>(e + 1)] & kRunBottom)) ++e;
        if (e > c) {
          triangle(false, {0, c}, {0, e + 1}, {1, c});
          triangle(false, {0, e + 1}, {1, e + 1}, {1, c});
          bottom_run_end = e + 1;
          bottom_quad = true;
        }
      }
      if (!top_in_run && (st & kRunTop)) {
        std::int32_t e = c;
        while (e + 2 < win.Columns() && (state[static_cast<std::size_t>(e + 1)] & kRunTop)) ++e;
        if (e > c) {
          triangle(true, {0, c}, {0, e + 1}, {1, c});
          triangle(true, {0, e + 1}, {1, e + 1}, {1, c});
          top_run_end = e + 1;
          top_quad = true;
        }
      }
      const bool bottom_single = !bottom_in_run && !bottom_quad;
      const bool top_single = !top_in_run && !top_quad;
      if (st & kEmit1) {
        if (bottom_single && !(st & kHide1)) triangle(false, {0, c}, {0, c + 1}, {1, c});
        if (top_single) triangle(true, {0, c}, {0, c + 1}, {1, c});
      }
      if (st & kEmit2) {
        if (bottom_single && !(st & kHide2)) triangle(false, {0, c + 1}, {1, c + 1}, {1, c});
        if (top_single) triangle(true, {0, c + 1}, {1, c + 1}, {1, c});
      }
    }
  });
  // Rows joined in order, each shifted by the vertices before it (in parallel).
  std::vector<std::size_t> vertex_start(rows.size() + 1, 0), index_start(rows.size() + 1, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    vertex_start[r + 1] = vertex_start[r] + rows[r].vertices.size();
    index_start[r + 1] = index_start[r] + rows[r].indices.size();
  }
  mesh.vertices.resize(vertex_start.back());
  mesh.indices.resize(index_start.back());
  ParallelFor(0, static_cast<std::int64_t>(rows.size()), [&](std::int64_t r64) {
    const auto r = static_cast<std::size_t>(r64);
    std::copy(rows[r].vertices.begin(), rows[r].vertices.end(),
              mesh.vertices.begin() + static_cast<std::ptrdiff_t>(vertex_start[r]));
    const auto offset = static_cast<std::uint32_t>(vertex_start[r]);
    std::uint32_t* out = mesh.indices.data() + index_start[r];
    for (std::uint32_t index : rows[r].indices) *out++ = index + offset;
  });
  AppendFrontWall(layer, win, mesh);
  return mesh;
}

}  // namespace vorlen
