/*
 * Builds a shaded colour image of a structure seen from above, and words the readout for a point
 * on a section. The image takes two passes: the first finds each pixel's layer and height and
 * tracks the lowest and highest, the second turns them into colours, because shading needs the
 * full height range.
 */
#include "section/top_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "engine/packed_cover.h"

namespace vorlen {
namespace {

// Clamping before the cast keeps a value above 1 at 255 instead of wrapping round; 0.5 gives 128.
std::uint8_t Channel(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

// The unit is picked before rounding, so -0.25 gives "-250.0 nm" and 0.99999 gives "1000.0 nm".
std::string Length(double um) {
  if (std::fabs(um) < 1.0) return fmt::format("{:.1f} nm", um * 1000.0);
  return fmt::format("{:.3f} um", um);
}

}  // namespace

TopView MakeTopView(const StructureSnapshot& snapshot) {
  const Grid& grid = snapshot.grid;
  TopView view;
  view.bounds = WindowOf(grid);
  if (grid.grid_n < 1 || grid.grid_m < 1 || !(grid.spacing > 0.0f)) return view;
  const std::int32_t mx = grid.MarginNodesX();
  const std::int32_t my = grid.MarginNodesY();
  const std::int32_t n0 = std::clamp(mx, 0, std::max(0, grid.grid_n - 1));
  const std::int32_t m0 = std::clamp(my, 0, std::max(0, grid.grid_m - 1));
  // The ends are exclusive and at least one past the start, so margins that swallow the grid still
  // leave one node: 10 nodes with a margin of 12 give n0 = 9 and n1 = 10.
  const std::int32_t n1 = std::max(n0 + 1, grid.grid_n - mx);
  const std::int32_t m1 = std::max(m0 + 1, grid.grid_m - my);
  view.width = std::min(n1, grid.grid_n) - n0;
  view.height = std::min(m1, grid.grid_m) - m0;
  if (view.width <= 0 || view.height <= 0 || snapshot.layers.empty()) {
    view.width = view.height = 0;
    return view;
  }

  const std::shared_ptr<const GridArray<CoverCell>> cover = CoverOf(snapshot);
  // Per node: the index (into snapshot.layers) of the topmost layer and its height.
  const std::size_t count = static_cast<std::size_t>(view.width) * view.height;
  std::vector<std::int32_t> layer_of(count, 0);
  std::vector<float> height_of(count, 0.0f);
  // Cover cells name a layer by its slot, not its place in the list; -1 marks a slot that no layer
  // has.
  std::vector<std::int32_t> index_of_slot;
  for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
    const auto slot = static_cast<std::size_t>(std::max(0, snapshot.layers[i].slot));
    if (index_of_slot.size() <= slot) index_of_slot.resize(slot + 1, -1);
    index_of_slot[slot] = static_cast<std::int32_t>(i);
  }
  float low = std::numeric_limits<float>::max();
  float high = std::numeric_limits<float>::lowest();
  for (std::int32_t row = 0; row < view.height; ++row) {
    const std::int32_t m = m0 + (view.height - 1 - row);
    for (std::int32_t col = 0; col < view.width; ++col) {
      const std::size_t node = grid.Index(n0 + col, m);
      const std::size_t p = static_cast<std::size_t>(row) * view.width + col;
      std::int32_t index = -1;
      float top = 0.0f;
      if (cover && node < cover->size()) {
        const CoverCell& cell = (*cover)[node];
        if (cell.layer >= 0 && static_cast<std::size_t>(cell.layer) < index_of_slot.size()) {
          index = index_of_slot[static_cast<std::size_t>(cell.layer)];
        }
        top = cell.height;
      }
      // Without a cover cell, or when its slot maps to no layer, the layers are searched and the
      // cell's height is replaced. Layers with no thickness here are passed over, and >= lets the
      // later of two equal tops win.
      if (index < 0) {
        index = 0;
        top = (*snapshot.layers[0].top)[node];
        for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
          const LayerSnapshot& layer = snapshot.layers[i];
          if ((*layer.top)[node] > (*layer.bottom)[node] && (*layer.top)[node] >= top) {
            index = static_cast<std::int32_t>(i);
            top = (*layer.top)[node];
          }
        }
      }
      layer_of[p] = index;
      height_of[p] = top;
      low = std::min(low, top);
      high = std::max(high, top);
    }
  }
  // A flat structure would divide by zero; with 1 every node gets shade 0.45.
  const float range = high > low ? high - low : 1.0f;
  view.pixels.resize(count);
  for (std::size_t p = 0; p < count; ++p) {
    const LayerSnapshot& layer = snapshot.layers[static_cast<std::size_t>(layer_of[p])];
    // With heights from 0 to 2, a node at 1 gets 0.45 + 0.55 * 0.5 = 0.725.
    const double shade = 0.45 + 0.55 * (height_of[p] - low) / range;
    view.pixels[p] = 0xFF000000u | (std::uint32_t{Channel(layer.color[0] * shade)} << 16) |
                     (std::uint32_t{Channel(layer.color[1] * shade)} << 8) |
                     std::uint32_t{Channel(layer.color[2] * shade)};
  }
  return view;
}

std::string DescribeSectionPoint(const Section& section, double distance, double height) {
  const SectionProbe probe = ProbeSection(section, distance);
  std::string text = fmt::format("{:.3f} um along the cut at ({:.3f}, {:.3f}), height {}",
                                 probe.distance, probe.x, probe.y, Length(height));
  const char* separator = " | ";
  // The probe's top and bottom are indexed like section.layers, so they need an entry for each
  // layer.
  for (std::size_t i = 0; i < section.layers.size(); ++i) {
    const double thickness = probe.top[i] - probe.bottom[i];
    if (!(thickness > 0.0)) continue;
    const SectionLayer& layer = section.layers[i];
    const std::string& name = layer.legend_name.empty() ? layer.material : layer.legend_name;
    text += fmt::format("{}{} {}", separator, name, Length(thickness));
    separator = ", ";
  }
  return text;
}

}  // namespace vorlen
