/*
 * Packs the layers of a step into a short text for the page. Each layer becomes a simplified
 * closed solid whose vertices are turned into whole numbers, and these are written as differences
 * in variable-length bytes, deflated and put into Base64. The layers share one byte stream and one
 * height scale. The stream has no separators, so the counts in LayerMeshInfo are needed to take it
 * apart, and a change of order or coding must be matched by its reader.
 */
#include "report/step_meshes.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "mesh/simplified_solid.h"

namespace vorlen {
namespace {

// Zigzag (small magnitudes of either sign become small numbers) as a base-128 varint.
void PutDelta(std::vector<std::uint8_t>& out, std::int64_t delta) {
  // 0, -1, 1, -2 become 0, 1, 2, 3. Without this a small negative difference would be a huge
  // unsigned number and take ten bytes.
  auto value = static_cast<std::uint64_t>(delta >= 0 ? 2 * delta : -2 * delta - 1);
  // Seven bits go out at a time, the lowest first, and a set high bit says that more follow. A
  // difference of -150 becomes 299 and is written as the bytes 171 and 2.
  while (value >= 128) {
    out.push_back(static_cast<std::uint8_t>((value & 127u) | 128u));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Each value as its difference from the one before (the first from 0).
template <typename Values>
void PutDeltas(std::vector<std::uint8_t>& out, const Values& values) {
  std::int64_t previous = 0;
  for (const auto value : values) {
    PutDelta(out, static_cast<std::int64_t>(value) - previous);
    previous = static_cast<std::int64_t>(value);
  }
}

// A step of 0, as for a solid without height, gives level 0 and avoids the division. The clamp
// comes before the cast because converting a negative or too large double to an unsigned integer
// is undefined.
std::uint32_t Quantise(double value, double origin, double step, std::uint32_t top) {
  if (!(step > 0.0)) return 0;
  const double q = std::round((value - origin) / step);
  return static_cast<std::uint32_t>(std::clamp(q, 0.0, static_cast<double>(top)));
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<std::uint8_t> out(size);
  // compressBound gives the worst-case length, so the buffer is large enough. compress2 then sets
  // size to the length really used, to which out is cut.
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK) {
    throw std::runtime_error("could not compress the 3-D view's meshes");
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string Base64(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for fewer than two bytes.
  for (; i + 2 < size; i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kDigits[(v >> 18) & 63];
    text += kDigits[(v >> 12) & 63];
    text += kDigits[(v >> 6) & 63];
    text += kDigits[v & 63];
  }
  // One or two bytes are left over and are padded to four characters: the single byte 77 gives
  // "TQ==".
  if (i < size) {
    const bool two = i + 1 < size;
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
    text += kDigits[(v >> 18) & 63];
    text += kDigits[(v >> 12) & 63];
    text += two ? kDigits[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

StepMeshes EncodeStepMeshes(const StructureSnapshot& snapshot) {
  StepMeshes step;
  step.number = snapshot.step_number;
  step.title = snapshot.title;
  const Grid& grid = snapshot.grid;
  step.spacing = grid.spacing;
  const float tolerance = SolidHeightTolerance(grid);
  std::vector<ClosedSolid> solids;
  std::vector<const LayerSnapshot*> layers;
  for (const LayerSnapshot& layer : snapshot.layers) {
    ClosedSolid solid = BuildSimplifiedSolid(grid, layer, tolerance);
    // Empty solids are dropped here, so solids[k] belongs to layers[k] and not to
    // snapshot.layers[k].
    if (solid.Empty()) continue;
    solids.push_back(std::move(solid));
    layers.push_back(&layer);
  }
  // The range covers all the solids, so that equal heights in different layers get the same level
  // and touching faces still meet.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const ClosedSolid& solid : solids) {
    for (std::size_t i = 2; i < solid.positions.size(); i += 3) {
      lo = std::min(lo, static_cast<double>(solid.positions[i]));
      hi = std::max(hi, static_cast<double>(solid.positions[i]));
    }
  }
  constexpr std::uint32_t kTop = 65535;
  step.z0 = solids.empty() ? 0.0 : lo;
  // Heights from 0 to 13.107 um give a step of 0.0002 um. If all heights are equal the step is 0,
  // and z0 alone holds the height.
  step.dz = solids.empty() || !(hi > lo) ? 0.0 : (hi - lo) / kTop;
  // Window column and row of a node from its layout position: the solids lie on the nodes.
  const double x0 = grid.NodeX(grid.MarginNodesX());
  const double y0 = grid.NodeY(grid.MarginNodesY());
  // The highest column index in the window, not the count: 120 nodes with a margin of 10 on either
  // side give 99.
  const double columns = grid.grid_n - 2 * grid.MarginNodesX() - 1;
  const double rows = grid.grid_m - 2 * grid.MarginNodesY() - 1;
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 0; k < solids.size(); ++k) {
    const ClosedSolid& solid = solids[k];
    const LayerSnapshot& layer = *layers[k];
    LayerMeshInfo info;
    info.name = layer.legend_name;
    std::copy(layer.color, layer.color + 3, info.color);
    info.alpha = layer.alpha;
    info.vertices = static_cast<std::uint32_t>(solid.VertexCount());
    info.triangles = static_cast<std::uint32_t>(solid.TriangleCount());
    std::vector<std::uint32_t> column(solid.VertexCount()), row(column.size()),
        height(column.size());
    for (std::size_t v = 0; v < column.size(); ++v) {
      // Rounding takes up the float error of the position, which would otherwise put a node into
      // the column before it.
      const double c = std::round((solid.positions[3 * v] - x0) / step.spacing);
      const double r = std::round((solid.positions[3 * v + 1] - y0) / step.spacing);
      column[v] = static_cast<std::uint32_t>(std::clamp(c, 0.0, columns));
      row[v] = static_cast<std::uint32_t>(std::clamp(r, 0.0, rows));
      height[v] = Quantise(solid.positions[3 * v + 2], step.z0, step.dz, kTop);
    }
    // The lists are written one after the other and not vertex by vertex, so each difference is
    // between values of the same kind and tends to stay small.
    PutDeltas(bytes, column);
    PutDeltas(bytes, row);
    PutDeltas(bytes, height);
    PutDeltas(bytes, solid.indices);
    step.layers.push_back(std::move(info));
  }
  step.packed_bytes = bytes.size();
  const std::vector<std::uint8_t> deflated = Deflate(bytes);
  step.deflated_bytes = deflated.size();
  step.data = Base64(deflated.data(), deflated.size());
  return step;
}

}  // namespace vorlen
