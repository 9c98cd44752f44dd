#include "shell/live_frame_drawer.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/message_log.h"

#if VORLEN_HAVE_RENDER
#include "render/gpu_mesh_cache.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "shell/live_camera.h"
#endif

namespace vorlen {

#if VORLEN_HAVE_RENDER
namespace {

// Owns a renderer of its own, whose mesh cache keeps the meshes of the arrays it drew.
class LiveDrawer {
 public:
  // Shader messages of this second context would repeat the run's: they go nowhere.
  LiveDrawer() : quiet_(std::make_shared<DiscardLogSink>()) {
    std::string error;
    renderer_ = Renderer::Create(quiet_, &error);
  }
  bool ready() const { return renderer_ != nullptr; }

  StepImage Draw(const FrameRequest& request) {
    const StructureSnapshot& snapshot = *request.snapshot;
    if (request.snapshot != last_snapshot_) {
      highest_ = HighestCover(snapshot);
      last_snapshot_ = request.snapshot;
    }
    const LiveViewOptions& o = request.options;
    ViewOptions view;
    view.window_dx = static_cast<float>(o.window_dx);
    view.window_dy = static_cast<float>(o.window_dy);
    view.show_heights = o.show_heights;
    view.show_legend = o.show_legend;
    view.front_markers_only = FrontMarkersOnly(request.view);
    view.hidden_slots = o.hidden_slots;
    view.fill_frame = true;
    view.text_scale = static_cast<float>(request.text_scale);
    // The 3-D picture gets what the legend column leaves: frame that part.
    const int legend = LegendColumnWidth(view, request.width);
    const CameraParams camera =
        LiveCameraParams(o.window_dx, o.window_dy, highest_, o.camera_angle, request.view,
                         request.width - legend, request.height);
    renderer_->MakeCurrent();
    return renderer_->Draw(snapshot, camera, view, request.width, request.height,
                           request.scene_scale);
  }

 private:
  MessageLog quiet_;
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<const StructureSnapshot> last_snapshot_;
  float highest_ = 0.0f;
};

}  // namespace

FrameDrawerFactory MakeLiveFrameDrawerFactory() {
  return []() -> FrameDrawer {
    auto drawer = std::make_shared<LiveDrawer>();
    if (!drawer->ready()) return FrameDrawer{};
    return [drawer](const FrameRequest& request) { return drawer->Draw(request); };
  };
}
#else
FrameDrawerFactory MakeLiveFrameDrawerFactory() {
  return [] { return FrameDrawer{}; };
}
#endif

}  // namespace vorlen
