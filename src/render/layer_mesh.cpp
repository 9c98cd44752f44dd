#include "render/layer_mesh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mesh/simplified_surface.h"

namespace vorlen {

MeshMode DefaultMeshMode() {
  const char* full = std::getenv("VORLEN_FULL_MESH");
  return full != nullptr && std::strcmp(full, "1") == 0 ? MeshMode::kMerged : MeshMode::kSimplified;
}

float PictureHeightTolerance(float window_dx, std::int32_t picture_width, double zoom) {
  // A quarter of a pixel where the picture is drawn largest: the front edge across the
  // whole width (the legend only narrows the view, so pixels there are larger), magnified
  // by the zoom.
  constexpr float kPixelFraction = 0.25f;
  const double pixels = static_cast<double>(picture_width) * std::max(zoom, 1.0);
  return HeightToleranceForPicture(window_dx, static_cast<std::int32_t>(pixels), kPixelFraction);
}

std::int32_t MarginNodes(float margin, float spacing) {
  return static_cast<std::int32_t>(margin / spacing);
}

LayerHeights HeightsOf(const Layer& layer) { return {layer.bottom, layer.top, layer.alpha}; }

NodeWindow NodeWindowOf(const LayerStack& stack) {
  return NodeWindowOf(stack.grid);
}

}  // namespace vorlen
