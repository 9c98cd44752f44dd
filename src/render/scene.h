#pragma once
// One complete picture of the layer stack into the bound framebuffer: white background,
// the layers lit in slot order, optionally the height markers with their labels, the
// width text under the front edge and optionally the legend column on the left.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/layer_stack.h"
#include "render/camera.h"
#include "render/gpu_mesh_cache.h"

namespace vorlen {

class FontCache;
class ShaderProgram;

struct SceneViewport {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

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
  // Views other than the process file's camera: the 3-D picture is placed as in the fitted
  // viewport but drawn over the whole frame, so a zoomed or panned structure is cut only
  // by the frame's edges (the legend lies over it on a pale backing), and height labels
  // that would overlap a nearer one are left out, as on a map.
  bool fill_frame = false;
  // Size of the text, the legend and the bands kept for them, relative to the pictures'
  // (the live view draws them as large as the stored picture is shown).
  float text_scale = 1.0f;
};

// The process file's window and flags; the front row of markers alone below a camera angle
// of 15.
ViewOptions ViewOptionsOf(const ProcessFile& process);

// Needs the context current and the state of context creation (depth test, blending,
// program point size). The meshes and markers must be up to date (GpuMeshCache::Update). The
// light stands in front of the window and turns with the camera's azimuth. A camera that
// cannot draw (CameraCanDraw) gives the legend and "The structure cannot be drawn".
// The same as DrawSceneGeometry then DrawSceneText at width × height.
void DrawScene(const SceneResources& resources, const StructureSnapshot& structure,
               const GpuMeshCache& meshes, const Camera& camera, const ViewOptions& view,
               std::int32_t width, std::int32_t height);

// The parts of DrawScene for a frame width × height pixels. The geometry (clear, layers,
// and with with_markers the marker points) goes into the bound target, which with
// view.fill_frame may be smaller than the frame (target_width × target_height: the picture
// is the same, drawn coarser); without it the target is the frame. The markers alone are
// drawn into a target of the frame's size (over a coarse geometry's colour and depth
// stretched onto it, so the points keep their size). The text (labels, width text,
// legend) is drawn at the frame's size over what the target shows.
void DrawSceneGeometry(const SceneResources& resources, const StructureSnapshot& structure,
                       const GpuMeshCache& meshes, const Camera& camera, const ViewOptions& view,
                       std::int32_t width, std::int32_t height, std::int32_t target_width,
                       std::int32_t target_height, bool with_markers = true);
void DrawSceneMarkers(const SceneResources& resources, const GpuMeshCache& meshes,
                      const Camera& camera, const ViewOptions& view, std::int32_t width,
                      std::int32_t height);
void DrawSceneText(const SceneResources& resources, const StructureSnapshot& structure,
                   const GpuMeshCache& meshes, const Camera& camera, const ViewOptions& view,
                   std::int32_t width, std::int32_t height);

// Width in pixels of the legend column left of the 3-D picture, when it is shown.
inline constexpr std::int32_t kLegendWidth = 320;
// The legend column of a frame width pixels wide: kLegendWidth × text_scale, 0 when the
// legend is off; a filled frame gives it at most half its width.
std::int32_t LegendColumnWidth(const ViewOptions& view, std::int32_t width);

// The projection of a fitted viewport carried over to the whole frame: transform followed
// by the map of the viewport's normalised coordinates onto the frame's, so that what the
// viewport showed stays where it was and the rest of the frame shows what lies beyond.
Matrix4 FrameFillingTransform(const Matrix4& transform, const SceneViewport& viewport,
                              std::int32_t width, std::int32_t height);

struct LabelBox {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;  // pixels, x0 <= x1, y0 <= y1
  float depth = 0.0f;                                // distance from the eye: nearer wins
};
// The labels that can be shown without overlapping: nearest first (ties in the order
// given), each kept when it clears every label kept before it by gap pixels. Returns the
// indices kept, ascending.
std::vector<std::size_t> NonOverlappingLabels(const std::vector<LabelBox>& labels, float gap);

// The viewport of the 3-D picture: right of the legend column (legend pixels wide), as wide
// as the rest and 1 / aspect as high, centred vertically; where that would leave the width
// text under the front edge (or the labels over the back markers) outside the picture, the
// viewport shrinks with its aspect kept and is centred in the space that is left. The
// bands kept for the text are text_scale times the pictures'.
SceneViewport FitSceneViewport(std::int32_t width, std::int32_t height, std::int32_t legend,
                               double aspect, bool show_heights, float text_scale = 1.0f);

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
