#pragma once
// What is at one point of a structure: every layer present there (top above bottom), with
// its bottom, top and thickness read through the sections' interpolation, as the window's
// probe lists them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/structure_snapshot.h"

namespace vorlen {

struct ProbedLayer {
  std::int32_t slot = 0;
  std::string legend_name;
  double bottom = 0.0;  // micrometres, rounded as measurements are
  double top = 0.0;
  double thickness = 0.0;
};

struct StructureProbe {
  double x = 0.0;  // layout micrometres
  double y = 0.0;
  std::int32_t step_number = 0;
  std::string title;
  std::vector<ProbedLayer> layers;  // present layers, the highest top first
};

// The layers at layout point (x, y) (clamped to the grid, as a section is).
StructureProbe ProbeSnapshot(const StructureSnapshot& snapshot, double x, double y);

// The probe as text to copy: a line "Step {k} ({title}) at x = {x} um, y = {y} um", a
// header "layer\tbottom_um\ttop_um\tthickness_um" and one tab-separated line per layer,
// values with 6 significant digits; "(no layer here)" when none is present.
std::string ProbeText(const StructureProbe& probe);

}  // namespace vorlen
