#pragma once
// A cross-section of one snapshot: samples along a cut line and every live layer's
// bottom and top there.

#include <cstdint>
#include <string>
#include <span>
#include <vector>

#include "engine/structure_snapshot.h"
#include "section/cut_line.h"

namespace vorlen {

struct SectionLayer {
  std::int32_t slot = 0;  // as in the snapshot (VertexData.txt's "L:")
  std::string material;
  std::string legend_name;
  bool is_resist = false;
  float color[3] = {0.0f, 0.0f, 0.0f};
  float alpha = 1.0f;
  std::vector<double> bottom;  // micrometres, one per sample
  std::vector<double> top;
  // The snapshot's arrays the samples came from (null in a section built by hand); the
  // regions use them to place a layer's start and end exactly.
  HeightArray bottom_heights;
  HeightArray top_heights;
};

struct Section {
  Grid grid;     // of the snapshot
  CutLine line;  // the cut inside the window, as sampled
  double length = 0.0;
  std::vector<double> distance;  // from (x0, y0) along the line, micrometres
  std::vector<double> x;         // layout position of each sample
  std::vector<double> y;
  std::vector<SectionLayer> layers;  // the snapshot's live layers, in slot order
  std::int32_t step_number = 0;
  std::string title;

  std::size_t SampleCount() const { return distance.size(); }
};

// Samples the snapshot along `line` (already clipped to the window, with a length):
// equally spaced samples no farther apart than the grid spacing, both ends included, and
// at each one every layer's bottom and top interpolated bilinearly from the four nodes
// around it. A point on the grid's last column or row uses the cell before it.
Section SampleSection(const StructureSnapshot& snapshot, const CutLine& line);

// Bilinear interpolation of one height array at a layout point (clamped to the grid).
double InterpolateHeight(const Grid& grid, std::span<const float> heights, double x, double y);

// The point at distance `distance` along the section's line.
void PointAt(const Section& section, double distance, double& x, double& y);

// The heights of every layer at a distance along the section, linear between the two
// samples around it (the same values the drawing shows). The distance is clamped to the
// section's length.
struct SectionProbe {
  double distance = 0.0;
  double x = 0.0;
  double y = 0.0;
  std::vector<double> bottom;  // one per layer of the section
  std::vector<double> top;
};
SectionProbe ProbeSection(const Section& section, double distance);

}  // namespace vorlen
