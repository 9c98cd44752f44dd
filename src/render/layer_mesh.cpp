#include "render/layer_mesh.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <numeric>

#include "base/debug_trace.h"
#include "base/parallel.h"
#include "base/vec3.h"
#include "base/steady_clock.h"

namespace vorlen {

namespace {

void Add(Vec3& sum, Vec3 v) {
  sum.x += v.x;
  sum.y += v.y;
  sum.z += v.z;
}

// The window part of a layer's grid.
struct Window {
  std::int32_t mx, my, w, h, n;  // margins in nodes, inner columns and rows, grid_n
  std::size_t Grid(std::int32_t r, std::int32_t c) const {
    return static_cast<std::size_t>(my + r) * static_cast<std::size_t>(n) +
           static_cast<std::size_t>(mx + c);
  }
};

Window WindowOf(const Layer& layer, std::int32_t mx, std::int32_t my) {
  return {mx, my, layer.grid_n - 2 * mx, layer.grid_m - 2 * my, layer.grid_n};
}

// Area-weighted normal of the top field at inner node (r, c). The tests on c > 0 and
// r > 0 are on the inner indices, those against the far edge on the whole grid, so
// neighbours in the margin are used.
Vec3 TopNormal(const Layer& layer, const Window& win, std::int32_t r, std::int32_t c) {
  const float s = layer.spacing;
  const std::size_t g = win.Grid(r, c);
  const std::size_t n = static_cast<std::size_t>(layer.grid_n);
  const float* top = layer.top.data();
  const float h0 = top[g];
  Vec3 sum{0.0f, 0.0f, 0.0f};
  const bool left = c > 0, down = r > 0;
  const bool right = c < layer.grid_n - 1, up = r < layer.grid_m - 1;
  if (left && up) {
    const Vec3 l{-s, 0.0f, top[g - 1] - h0}, u{0.0f, s, top[g + n] - h0};
    const Vec3 ul{-s, s, top[g + n - 1] - h0};
    Add(sum, Cross(ul, l));
    Add(sum, Cross(u, ul));
  }
  if (left && down) {
    const Vec3 l{-s, 0.0f, top[g - 1] - h0}, d{0.0f, -s, top[g - n] - h0};
    const Vec3 dl{-s, -s, top[g - n - 1] - h0};
    Add(sum, Cross(l, dl));
    Add(sum, Cross(dl, d));
  }
  if (right && down) {
    const Vec3 d{0.0f, -s, top[g - n] - h0}, rr{s, 0.0f, top[g + 1] - h0};
    const Vec3 dr{s, -s, top[g - n + 1] - h0};
    Add(sum, Cross(d, dr));
    Add(sum, Cross(dr, rr));
  }
  if (right && up) {
    const Vec3 rr{s, 0.0f, top[g + 1] - h0}, u{0.0f, s, top[g + n] - h0};
    const Vec3 ur{s, s, top[g + n + 1] - h0};
    Add(sum, Cross(rr, ur));
    Add(sum, Cross(ur, u));
  }
  return sum;
}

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

bool Empty(const Layer& layer, std::size_t g) { return layer.top[g] - layer.bottom[g] == 0.0f; }

MeshVertex MakeVertex(float x, float y, float z, Vec3 normal) {
  return {{x, y, z}, {normal.x, normal.y, normal.z}};
}

// The front wall (inner row 0): appended after the surfaces, as in the reference order.
void AppendFrontWall(const Layer& layer, const Window& win, MeshData& mesh) {
  const float s = layer.spacing;
  const Vec3 facing{0.0f, -1.0f, 0.0f};
  std::vector<std::uint32_t> bottom_id(static_cast<std::size_t>(win.w), UINT32_MAX);
  std::vector<std::uint32_t> top_id(static_cast<std::size_t>(win.w), UINT32_MAX);
  auto id = [&](std::int32_t c, bool top) {
    std::uint32_t& slot = (top ? top_id : bottom_id)[static_cast<std::size_t>(c)];
    if (slot == UINT32_MAX) {
      const std::size_t g = win.Grid(0, c);
      slot = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back(MakeVertex(static_cast<float>(c) * s, 0.0f,
                                         top ? layer.top[g] : layer.bottom[g], facing));
    }
    return slot;
  };
  for (std::int32_t j = 0; j + 1 < win.w; ++j) {
    if (Empty(layer, win.Grid(0, j)) && Empty(layer, win.Grid(0, j + 1))) continue;
    const std::uint32_t fb0 = id(j, false), ft1 = id(j + 1, true), ft0 = id(j, true);
    mesh.indices.insert(mesh.indices.end(), {fb0, ft1, ft0});
    const std::uint32_t fb1 = id(j + 1, false);
    mesh.indices.insert(mesh.indices.end(), {fb0, fb1, ft1});
  }
}

}  // namespace

std::int32_t MarginNodes(float margin, float spacing) {
  return static_cast<std::int32_t>(margin / spacing);
}

MeshData BuildFullMesh(const Layer& layer, std::int32_t mx, std::int32_t my) {
  MeshData mesh;
  const Window win = WindowOf(layer, mx, my);
  if (win.w < 1 || win.h < 1) return mesh;
  const std::size_t w = static_cast<std::size_t>(win.w);
  const std::size_t nn = w * static_cast<std::size_t>(win.h);
  const float s = layer.spacing;
  // Vertices by the reference numbering: bottoms, then tops; the wall rows follow them.
  std::vector<MeshVertex> all(2 * nn);
  ParallelFor(0, win.h, [&](std::int64_t r64) {
    const auto r = static_cast<std::int32_t>(r64);
    for (std::int32_t c = 0; c < win.w; ++c) {
      const std::size_t g = win.Grid(r, c);
      const std::size_t v = static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c);
      const Vec3 n = TopNormal(layer, win, r, c);
      const float x = static_cast<float>(c) * s, y = static_cast<float>(r) * s;
      all[v] = MakeVertex(x, y, layer.bottom[g], {-n.x, -n.y, -n.z});
      all[nn + v] = MakeVertex(x, y, layer.top[g], n);
    }
  });
  std::vector<std::uint32_t> indices;
  indices.reserve(12 * (static_cast<std::size_t>(win.h) - 1) * (w - 1) + 6 * (w - 1));
  auto empty = [&](std::int32_t r, std::int32_t c) { return Empty(layer, win.Grid(r, c)); };
  for (std::int32_t r = 0; r + 1 < win.h; ++r) {
    for (std::int32_t c = 0; c + 1 < win.w; ++c) {
      const auto b = [&](std::int32_t rr, std::int32_t cc) {
        return static_cast<std::uint32_t>(static_cast<std::size_t>(rr) * w +
                                          static_cast<std::size_t>(cc));
      };
      const auto t = [&](std::int32_t rr, std::int32_t cc) {
        return static_cast<std::uint32_t>(nn + b(rr, cc));
      };
      if (!empty(r, c) || !empty(r, c + 1) || !empty(r + 1, c)) {
        indices.insert(indices.end(), {b(r, c), b(r, c + 1), b(r + 1, c)});
        indices.insert(indices.end(), {t(r, c), t(r, c + 1), t(r + 1, c)});
      }
      if (!empty(r, c + 1) || !empty(r + 1, c + 1) || !empty(r + 1, c)) {
        indices.insert(indices.end(), {b(r, c + 1), b(r + 1, c + 1), b(r + 1, c)});
        indices.insert(indices.end(), {t(r, c + 1), t(r + 1, c + 1), t(r + 1, c)});
      }
    }
  }
  // Compaction: vertices in order of first reference.
  std::vector<std::uint32_t> renumber(all.size(), UINT32_MAX);
  for (std::uint32_t& index : indices) {
    if (renumber[index] == UINT32_MAX) {
      renumber[index] = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back(all[index]);
    }
    index = renumber[index];
  }
  mesh.indices = std::move(indices);
  // Its vertices are referenced only after every surface index, so they are numbered
  // after the surfaces' in the order the wall first uses them, as here.
  AppendFrontWall(layer, win, mesh);
  return mesh;
}

MeshData BuildMergedMesh(const Layer& layer, const std::vector<const Layer*>& below,
                         std::int32_t mx, std::int32_t my) {
  MeshData mesh;
  const Window win = WindowOf(layer, mx, my);
  if (win.w < 1 || win.h < 1) return mesh;
  const std::size_t w = static_cast<std::size_t>(win.w);
  const float s = layer.spacing;
  std::vector<Vec3> normals(w * static_cast<std::size_t>(win.h));
  const RowOrder node_rows(win.h);
  ParallelFor(0, win.h, [&](std::int64_t i) {
    const auto r = static_cast<std::int32_t>(node_rows(i));
    for (std::int32_t c = 0; c < win.w; ++c) {
      normals[static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c)] =
          TopNormal(layer, win, r, c);
    }
  });
  const std::vector<const Layer*> earlier_first_nearest(below.rbegin(), below.rend());
  // Blending clamps alpha to 1: such a layer replaces what it covers, in any order.
  const bool opaque = layer.alpha >= 1.0f;

  std::vector<MeshData> rows(static_cast<std::size_t>(std::max(win.h - 1, 0)));
  const RowOrder cell_rows(win.h - 1);
  ParallelFor(0, win.h - 1, [&](std::int64_t i) {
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
        const std::size_t g = win.Grid(r + dr, c);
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
    auto empty = [&](std::int32_t dr, std::int32_t c) { return Empty(layer, win.Grid(r + dr, c)); };
    // A bottom triangle is hidden when a layer drawn earlier has a top triangle with the
    // very same corners there: equal depth fails the less-than test.
    auto hidden = [&](Node a, Node b, Node d) {
      const std::size_t ga = win.Grid(r + a.dr, a.c), gb = win.Grid(r + b.dr, b.c),
                        gd = win.Grid(r + d.dr, d.c);
      for (const Layer* other : earlier_first_nearest) {
        if (other->top[ga] == layer.bottom[ga] && other->top[gb] == layer.bottom[gb] &&
            other->top[gd] == layer.bottom[gd] &&
            !(Empty(*other, ga) && Empty(*other, gb) && Empty(*other, gd))) {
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
    for (std::int32_t c = 0; c + 1 < win.w; ++c) {
      const bool ea = empty(0, c), eb = empty(0, c + 1), ed = empty(1, c), ee = empty(1, c + 1);
      std::uint8_t st = 0;
      if (!(ea && eb && ed)) st |= kEmit1;
      if (!(eb && ee && ed)) st |= kEmit2;
      if ((st & kEmit1) && hidden({0, c}, {0, c + 1}, {1, c})) st |= kHide1;
      if ((st & kEmit2) && hidden({0, c + 1}, {1, c + 1}, {1, c})) st |= kHide2;
      const std::size_t g00 = win.Grid(r, c), g01 = win.Grid(r, c + 1);
      const std::size_t g10 = win.Grid(r + 1, c), g11 = win.Grid(r + 1, c + 1);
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
    for (std::int32_t c = 0; c + 1 < win.w; ++c) {
      const std::uint8_t st = state[static_cast<std::size_t>(c)];
      const bool bottom_in_run = c < bottom_run_end;
      const bool top_in_run = c < top_run_end;
      bool bottom_quad = false, top_quad = false;
      if (!bottom_in_run && (st & kRunBottom)) {
        std::int32_t e = c;
        while (e + 2 < win.w && (state[static_cast<std::size_t>(e + 1)] & kRunBottom)) ++e;
        if (e > c) {
          triangle(false, {0, c}, {0, e + 1}, {1, c});
          triangle(false, {0, e + 1}, {1, e + 1}, {1, c});
          bottom_run_end = e + 1;
          bottom_quad = true;
        }
      }
      if (!top_in_run && (st & kRunTop)) {
        std::int32_t e = c;
        while (e + 2 < win.w && (state[static_cast<std::size_t>(e + 1)] & kRunTop)) ++e;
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

void UploadMesh(Layer& layer, const MeshData& mesh) {
  glBindVertexArray(0);  // the element buffer must not be recorded in a vertex array
  if (layer.vbo == 0) glGenBuffers(1, &layer.vbo);
  if (layer.ebo == 0) glGenBuffers(1, &layer.ebo);
  if (layer.vao == 0) {
    glGenVertexArrays(1, &layer.vao);
    glBindVertexArray(layer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, layer.vbo);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<const void*>(offsetof(MeshVertex, normal)));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
  }
  layer.index_count = static_cast<std::int32_t>(mesh.indices.size());
  glBindBuffer(GL_ARRAY_BUFFER, layer.vbo);
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(MeshVertex)),
               mesh.vertices.empty() ? nullptr : mesh.vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, layer.ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(std::uint32_t)),
               mesh.indices.empty() ? nullptr : mesh.indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void BuildLayerMesh(Layer& layer, std::int32_t mx, std::int32_t my) {
  UploadMesh(layer, BuildFullMesh(layer, mx, my));
}

void UpdateHeightMarkers(HeightMarkers& markers) {
  markers.points.resize(static_cast<std::size_t>(std::max(markers.count, 0)));
  const std::size_t cover_size = markers.cover != nullptr ? markers.cover->size() : 0;
  for (std::int32_t i = 0; i < markers.rows; ++i) {
    for (std::int32_t j = 0; j < 10; ++j) {
      const std::size_t k = static_cast<std::size_t>(i) * 10 + static_cast<std::size_t>(j);
      if (k >= markers.points.size()) break;
      const auto column = static_cast<std::int32_t>(
          markers.margin_x / markers.spacing + markers.step * static_cast<float>(j));
      const auto row = static_cast<std::int32_t>(markers.margin_y / markers.spacing +
                                                 markers.step * static_cast<float>(i));
      const std::size_t node = static_cast<std::size_t>(row) * static_cast<std::size_t>(markers.row_length) +
                               static_cast<std::size_t>(column);
      // The lattice lies inside the grid by construction; a cover map that does not match
      // the counts leaves the marker at height 0 rather than reading outside it.
      const float height = node < cover_size ? (*markers.cover)[node].height : 0.0f;
      markers.points[k] = {{static_cast<float>(j) * markers.spacing * markers.step,
                            static_cast<float>(i) * markers.spacing * markers.step, height},
                           {0.0f, 0.0f, 0.0f},
                           0.95f};
    }
  }
  glBindVertexArray(0);
  if (markers.vbo == 0) glGenBuffers(1, &markers.vbo);
  if (markers.vao == 0) {
    glGenVertexArrays(1, &markers.vao);
    glBindVertexArray(markers.vao);
    glBindBuffer(GL_ARRAY_BUFFER, markers.vbo);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MarkerVertex), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MarkerVertex),
                          reinterpret_cast<const void*>(offsetof(MarkerVertex, color)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, sizeof(MarkerVertex),
                          reinterpret_cast<const void*>(offsetof(MarkerVertex, value)));
    glEnableVertexAttribArray(2);
    glBindVertexArray(0);
  }
  glBindBuffer(GL_ARRAY_BUFFER, markers.vbo);
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(markers.points.size() * sizeof(MarkerVertex)),
               markers.points.empty() ? nullptr : markers.points.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

namespace {
void DeleteRetired(LayerStack& stack) {
  RetiredGlNames& retired = stack.retired_gl;
  std::erase(retired.buffers, 0u);
  std::erase(retired.vertex_arrays, 0u);
  if (!retired.vertex_arrays.empty()) {
    glDeleteVertexArrays(static_cast<GLsizei>(retired.vertex_arrays.size()),
                         retired.vertex_arrays.data());
  }
  if (!retired.buffers.empty()) {
    glDeleteBuffers(static_cast<GLsizei>(retired.buffers.size()), retired.buffers.data());
  }
  retired.buffers.clear();
  retired.vertex_arrays.clear();
}
}  // namespace

float RebuildMeshes(LayerStack& stack, MeshMode mode, MeshPassState* state,
                    MeshTimings* timings) {
  DeleteRetired(stack);
  float highest = std::numeric_limits<float>::min();
  for (const CoverCell& cell : stack.cover) highest = std::max(highest, cell.height);
  const std::int32_t mx = MarginNodes(stack.margin_x, stack.spacing);
  const std::int32_t my = MarginNodes(stack.margin_y, stack.spacing);

  MeshTimings local;
  std::vector<const Layer*> below;  // live layers in drawing order
  bool lower_changed = false;
  for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
    Layer* layer = stack.layers[slot].get();
    if (state != nullptr) {
      const Layer* before = slot < state->slots.size() ? state->slots[slot] : nullptr;
      if (before != layer && before != nullptr) lower_changed = true;  // removed or replaced
    }
    if (layer == nullptr) continue;
    // A merged mesh leaves out faces hidden by lower layers: it follows their changes.
    const bool rebuild = layer->dirty || (mode == MeshMode::kMerged && lower_changed);
    if (rebuild) {
      auto start = std::chrono::steady_clock::now();
      MeshData mesh = mode == MeshMode::kFull ? BuildFullMesh(*layer, mx, my)
                                              : BuildMergedMesh(*layer, below, mx, my);
      local.build_seconds += ElapsedSeconds(start);
      start = std::chrono::steady_clock::now();
      UploadMesh(*layer, mesh);
      local.upload_seconds += ElapsedSeconds(start);
      layer->dirty = false;
      lower_changed = true;
      DebugTrace("Mesh of slot {}: {} triangles, {} vertices", slot, mesh.indices.size() / 3,
                 mesh.vertices.size());
      if (layer->index_count == 0) {
        stack.RemoveLayer(slot);
        continue;
      }
    }
    below.push_back(layer);
    local.triangles += layer->index_count / 3;
  }
  DeleteRetired(stack);
  UpdateHeightMarkers(stack.height_markers);
  stack.live_layer_count = static_cast<std::int32_t>(below.size());
  if (state != nullptr) {
    state->slots.assign(stack.layers.size(), nullptr);
    for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
      state->slots[slot] = stack.layers[slot].get();
    }
  }
  if (timings != nullptr) *timings = local;
  return highest;
}

void ReleaseStackGl(LayerStack& stack) {
  for (auto& layer : stack.layers) {
    if (layer == nullptr) continue;
    if (layer->ebo != 0) stack.retired_gl.buffers.push_back(layer->ebo);
    if (layer->vbo != 0) stack.retired_gl.buffers.push_back(layer->vbo);
    if (layer->vao != 0) stack.retired_gl.vertex_arrays.push_back(layer->vao);
    layer->ebo = layer->vbo = layer->vao = 0;
    layer->index_count = 0;
    layer->dirty = true;
  }
  HeightMarkers& markers = stack.height_markers;
  if (markers.vao != 0) stack.retired_gl.vertex_arrays.push_back(markers.vao);
  if (markers.vbo != 0) stack.retired_gl.buffers.push_back(markers.vbo);
  markers.vao = markers.vbo = 0;
  DeleteRetired(stack);
}

}  // namespace vorlen
