#pragma once
// One complete picture of the layer stack into the bound framebuffer: white background,
// the layers lit in slot order, optionally the height markers with their labels, the
// width text under the front edge and optionally the legend column on the left.

#include <cstdint>
#include <set>
#include <string>

#include "engine/layer_stack.h"
#include "render/camera.h"
#include "render/gpu_mesh_cache.h"

namespace vorlen {

class FontCache;
class ShaderProgram;

struct SceneResources {
  ShaderProgram* surface = nullptr;
  ShaderProgram* point = nullptr;
  FontCache* fonts = nullptr;
};

// What a view shows besides the layers. The pictures take it from the process file; the
// live view lets the user change it.
struct ViewOptions {
  // The location window (micrometres), which the width text names and the light follows.
  float window_dx = 0.0f;
  float window_dy = 0.0f;
  bool show_heights = false;
  bool show_legend = false;
  bool front_markers_only = false;      // only the front row of height markers
  std::set<std::int32_t> hidden_slots;  // layers left out of the 3-D picture
};

// The process file's window and flags; the front row of markers alone below a camera angle
// of 15.
ViewOptions ViewOptionsOf(const ProcessFile& process);

// Needs the context current and the state of context creation (depth test, blending,
// program point size). The meshes and markers must be up to date (GpuMeshCache::Update). The
// light stands in front of the window and turns with the camera's azimuth.
void DrawScene(const SceneResources& resources, const StructureSnapshot& structure,
               const GpuMeshCache& meshes, const Camera& camera, const ViewOptions& view,
               std::int32_t width, std::int32_t height);

// Width in pixels of the legend column left of the 3-D picture, when it is shown.
inline constexpr std::int32_t kLegendWidth = 320;

struct SceneViewport {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
// The viewport of the 3-D picture: right of the legend column (legend pixels wide), as wide
// as the rest and 1 / aspect as high, centred vertically; where that would leave the width
// text under the front edge (or the labels over the back markers) outside the picture, the
// viewport shrinks with its aspect kept and is centred in the space that is left.
SceneViewport FitSceneViewport(std::int32_t width, std::int32_t height, std::int32_t legend,
                               double aspect, bool show_heights);

// Height label text: v in tenths of a nanometre, thousands grouped with commas.
std::string GroupedLabel(std::int32_t v);
// The label of a marker at height z: its height above the substrate's top in tenths of a
// nanometre, truncated toward zero (heights beyond the int range are held at its ends).
std::string HeightLabel(float z, float substrate_thickness);
// "W = {:.2f} um", or in nanometres for windows of at most 0.2 µm.
std::string WidthText(float window_dx);
// A legend name cut to fit m characters: longer names keep m − 3 characters and get "...".
std::string LegendText(const std::string& name, std::int32_t m);

}  // namespace vorlen
