#pragma once
// The pieces of a layer along a section: closed polygons in (distance, height) where the
// layer's top lies above its bottom.

#include <cstddef>
#include <vector>

#include "section/section.h"

namespace vorlen {

struct SectionPoint {
  double distance = 0.0;  // along the cut, micrometres
  double height = 0.0;    // micrometres
};

struct LayerRegion {
  // Where the layer starts and ends along the cut: between two samples, the exact point
  // where the bilinearly interpolated layer vanishes (in a section of a snapshot it lies
  // on a node column or row); at the section's ends, the end itself.
  double start = 0.0;
  double end = 0.0;
  // The closed outline: the top from start to end, then the bottom back to the start. A
  // start or end between samples is one point shared by top and bottom.
  std::vector<SectionPoint> outline;
};

// The regions of one layer of the section, in order along the cut.
std::vector<LayerRegion> LayerRegions(const Section& section, std::size_t layer);

// The regions of every layer, indexed like section.layers.
std::vector<std::vector<LayerRegion>> AllLayerRegions(const Section& section);

}  // namespace vorlen
