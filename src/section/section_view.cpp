// The layout of a section drawing: plot area, scales and the vertical exaggeration.

#include <algorithm>
#include <cmath>
#include <limits>

#include "section/section_drawing.h"

namespace vorlen {
namespace {

// Room around the plot for the caption (top), the tick labels and axis titles (left and
// bottom) and the legend (right).
constexpr double kMarginLeft = 86.0;
constexpr double kMarginRight = 200.0;
constexpr double kMarginTop = 58.0;
constexpr double kMarginBottom = 56.0;

// The nearest of 1, 2, 5 x 10^n to `value` on a log scale, never below 1.
double NiceFactor(double value) {
  if (!(value > 1.0)) return 1.0;
  const double decade = std::pow(10.0, std::floor(std::log10(value)));
  double best = decade;
  for (const double f : {1.0, 2.0, 5.0, 10.0}) {
    if (std::fabs(std::log(f * decade / value)) < std::fabs(std::log(best / value))) {
      best = f * decade;
    }
  }
  return best;
}

}  // namespace

SectionView LayOutSection(const Section& section,
                          const std::vector<std::vector<LayerRegion>>& regions, int width,
                          int height, double zscale) {
  SectionView view;
  view.width = width;
  view.height = height;
  view.plot_left = kMarginLeft;
  view.plot_top = kMarginTop;
  const double room_width = std::max(10.0, width - kMarginLeft - kMarginRight);
  const double room_height = std::max(10.0, height - kMarginTop - kMarginBottom);

  // The heights the regions reach; the substrate alone when nothing else is there.
  double z_low = std::numeric_limits<double>::infinity();
  double z_high = -z_low;
  for (const auto& layer_regions : regions) {
    for (const LayerRegion& region : layer_regions) {
      for (const SectionPoint& p : region.outline) {
        z_low = std::min(z_low, p.height);
        z_high = std::max(z_high, p.height);
      }
    }
  }
  if (!(z_low <= z_high)) {
    z_low = 0.0;
    z_high = 1.0;
  }
  double rise = z_high - z_low;
  if (!(rise > 0.0)) rise = 1e-3;
  const double length = section.length > 0.0 ? section.length : 1.0;

  double scale_x = room_width / length;
  double k = 1.0;
  if (zscale > 0.0) {
    k = zscale;
  } else if (rise < length / 20.0) {
    k = NiceFactor(0.25 * room_height / (rise * scale_x));
  }
  // A tall structure (or a large K) shrinks both scales so that it still fits, leaving a
  // little air above it.
  const double fill = 0.9 * room_height;
  if (rise * k * scale_x > fill) scale_x = fill / (rise * k);
  view.scale_x = scale_x;
  view.scale_z = scale_x * k;
  view.exaggeration = k;
  view.plot_width = length * scale_x;
  view.plot_height = room_height;
  view.distance_min = 0.0;
  // The structure sits a little above the plot's floor.
  view.height_min = z_low - 0.04 * room_height / view.scale_z;
  view.height_max = view.height_min + room_height / view.scale_z;
  view.nanometres = view.height_max - view.height_min < 1.0;
  return view;
}

}  // namespace vorlen
