/*
 * Sums the normals of the triangles meeting at one grid node, straight from the height field. Each
 * adjoining cell is cut along the diagonal through the node and adds two, so a node with four
 * cells gathers a fan of eight.
 */
#include "mesh/surface_normals.h"

namespace vorlen {

namespace {
void Add(Vec3& sum, Vec3 v) {
  sum.x += v.x;
  sum.y += v.y;
  sum.z += v.z;
}
}  // namespace

// On a flat field every cross product is (0, 0, s*s), so a node with four cells returns (0, 0,
// 8*s*s).
Vec3 TopNormal(const LayerHeights& layer, const NodeWindow& window, std::int32_t r,
               std::int32_t c) {
  const float s = window.spacing;
  const std::size_t g = window.Node(r, c);
  const std::size_t n = static_cast<std::size_t>(window.grid_n);
  const float* top = layer.top.data();
  const float h0 = top[g];
  Vec3 sum{0.0f, 0.0f, 0.0f};
  const bool left = c > 0, down = r > 0;
  const bool right = c < window.grid_n - 1, up = r < window.grid_m - 1;
  if (left && up) {
    const Vec3 l{-s, 0.0f, top[g - 1] - h0}, u{0.0f, s, top[g + n] - h0};
    const Vec3 ul{-s, s, top[g + n - 1] - h0};
    // Operands run counter-clockwise seen from above, which keeps z positive; swapped, the
    // triangle would count downward.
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

}  // namespace vorlen
