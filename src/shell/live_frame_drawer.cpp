#include "shell/live_frame_drawer.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/message_log.h"

#if VORLEN_HAVE_RENDER
#include "engine/layer_stack.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "shell/live_camera.h"
#endif

namespace vorlen {

#if VORLEN_HAVE_RENDER
namespace {

// Highest cover height inside the window: what the pictures' camera frames.
float HighestInWindow(const StructureSnapshot& snapshot) {
  const Grid& g = snapshot.grid;
  if (!snapshot.cover || snapshot.cover->size() < static_cast<std::size_t>(g.NodeCount())) {
    return 0.0f;
  }
  const std::int32_t mx = g.MarginNodesX(), my = g.MarginNodesY();
  float highest = 0.0f;
  for (std::int32_t m = my; m < g.grid_m - my; ++m) {
    for (std::int32_t n = mx; n < g.grid_n - mx; ++n) {
      highest = std::max(highest, (*snapshot.cover)[g.Index(n, m)].height);
    }
  }
  return highest;
}

// Owns a renderer of its own and a stack that takes each snapshot's arrays by pointer,
// so the renderer's mesh cache is kept across frames of one step.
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
    if (&snapshot != last_snapshot_.get()) {
      stack_.process.window_dx = static_cast<float>(request.options.window_dx);
      stack_.process.window_dy = static_cast<float>(request.options.window_dy);
      stack_.process.camera_angle = static_cast<float>(request.options.camera_angle);
      if (!(stack_.grid.grid_n == snapshot.grid.grid_n && stack_.grid.grid_m == snapshot.grid.grid_m &&
            stack_.grid.spacing == snapshot.grid.spacing)) {
        stack_.grid = snapshot.grid;
        stack_.height_markers = MarkerLattice(snapshot.grid);
      }
      RestoreSnapshot(stack_, snapshot);
      highest_ = HighestInWindow(snapshot);
      last_snapshot_ = request.snapshot;
    }
    const LiveViewOptions& o = request.options;
    const double s = o.window_dx > 0.0 ? o.window_dx : WindowWidth(snapshot.grid);
    const double d = o.window_dy > 0.0 ? o.window_dy : WindowDepth(snapshot.grid);
    // The 3-D picture gets what the legend column leaves: frame that part.
    const int legend = o.show_legend ? std::min(kLegendWidth, request.width / 2) : 0;
    const CameraParams camera = LiveCameraParams(s, d, highest_, o.camera_angle, request.view,
                                                 request.width - legend, request.height);
    ViewOptions view;
    view.show_heights = o.show_heights;
    view.show_legend = o.show_legend;
    view.front_markers_only = request.view.elevation < 15.0;
    view.hidden_slots = o.hidden_slots;
    renderer_->MakeCurrent();
    return renderer_->Draw(stack_, camera, view, request.width, request.height);
  }

 private:
  MessageLog quiet_;
  std::unique_ptr<Renderer> renderer_;
  LayerStack stack_;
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
