#pragma once
// The values of one process file and its step records. Every length is micrometres,
// whatever unit the file used.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen {

// The values are explicit and have gaps, so they cannot serve as a dense index.
enum class StepType : std::int32_t {
  Coating = 0,
  Deposition = 2,
  Substrate = 3,
  Dump = 4,
  Photo = 7,
  Etch = 8,
  Strip = 9,
  Release = 10,
};

struct ProcessStep {
  bool dark_mask = false;
  StepType kind = StepType::Coating;
  float alpha = 0.0f;
  float color[3] = {0.0f, 0.0f, 0.0f};
  float depth = 0.0f;
  float dop = 0.0f;
  float iso = 0.0f;
  float resolution = 0.0f;
  float step_coverage = 0.0f;
  float taper = 0.0f;
  float thickness = 0.0f;
  std::uint32_t mask_id = 0;
  // The one GDSII datatype of the mask layer that counts (-mask_id L/D); kAnyDatatype: all.
  std::int32_t mask_datatype = -1;
  std::string legend_name;
  std::string photo_name;
  std::string material;
  std::string material_type;
  std::string title;
  std::string step_name;
  std::vector<std::string> targets;

  static constexpr std::int32_t kAnyDatatype = -1;
  // Every member takes part, so a field added later can never be missed by a comparison.
  bool operator==(const ProcessStep&) const = default;
};

// The values of the settings, location and gds lines: what every step depends on.
struct ProcessSetup {
  std::int32_t grid_n = 1000;
  float window_dx = 0.0f;
  float window_dy = 0.0f;
  float window_x = 0.0f;
  float window_y = 0.0f;
  float camera_angle = 30.0f;
  float show_heights = 0.0f;
  float show_legend = 0.0f;
  std::string cell_name;

  bool operator==(const ProcessSetup&) const = default;
};

struct ProcessFile : ProcessSetup {
  std::vector<ProcessStep> steps;

  const ProcessSetup& setup() const { return *this; }
  bool operator==(const ProcessFile&) const = default;
};

}  // namespace vorlen
