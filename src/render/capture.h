#pragma once
// The capture of one picture: meshes brought up to date, a fresh camera, the scene drawn
// into an off-screen framebuffer (1920 pixels wide unless told otherwise) and read back
// into a StepImage.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/layer_stack.h"
#include "render/camera.h"
#include "render/gpu_mesh_cache.h"
#include "render/layer_mesh.h"
#include "render/picture_settings.h"
#include "render/scene.h"
#include "render/step_image.h"

namespace vorlen {

// A framebuffer with an RGBA8 colour and a 24-bit depth renderbuffer, bound while it
// lives. Destroying it deletes all three and binds the default framebuffer.
class OffscreenTarget {
 public:
  OffscreenTarget(std::int32_t width, std::int32_t height);
  ~OffscreenTarget();
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;

  std::uint32_t framebuffer = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t color = 0;
  std::uint32_t depth = 0;
};

struct CaptureTimings {
  MeshTimings mesh;
  double draw_seconds = 0.0;      // until the GL has finished the picture
  double readback_seconds = 0.0;
};

// Everything a capture keeps between steps.
struct CaptureState {
  SceneResources resources;
  Camera camera;  // replaced at every capture
  float highest = 0.0f;  // the highest cover height of the last capture, micrometres
  PictureSettings picture;
  MeshMode mesh_mode = MeshMode::kMerged;
  GpuMeshCache meshes;
  // The framebuffer of the last picture or frame, drawn into again while the size stays:
  // a fresh one costs its pages (some 12 MB at 1920 pixels) every time. Reset it with the
  // context current.
  std::unique_ptr<OffscreenTarget> target;
};

// Pixels are blue, green, red, alpha, bottom row first; the name is "{:03d} {}" from
// step_counter and the title. Taken as state.picture says. Needs the context current.
StepImage CaptureStep(CaptureState& state, LayerStack& stack, const std::string& title,
                      std::int32_t step_counter, CaptureTimings* timings = nullptr);

// The same picture of a step's snapshot, with the process values that frame it (window,
// angle, legend and height markers), as a run's observer takes it.
StepImage CaptureSnapshot(CaptureState& state, const ProcessFile& process,
                          const StructureSnapshot& snapshot, const std::string& title,
                          std::int32_t step_counter, CaptureTimings* timings = nullptr);

// One frame of a structure at width × height pixels from the given camera, as the live
// view asks: meshes brought up to date (those whose arrays did not change are reused), the
// scene drawn and read back like a picture, named after the structure's title. With
// view.fill_frame, a scene_scale below 1 draws the structure that much coarser (faster)
// and the text at full size. Needs the context current.
StepImage DrawFrame(CaptureState& state, const StructureSnapshot& structure,
                    const CameraParams& camera, const ViewOptions& view, std::int32_t width,
                    std::int32_t height, CaptureTimings* timings = nullptr,
                    double scene_scale = 1.0);

}  // namespace vorlen
