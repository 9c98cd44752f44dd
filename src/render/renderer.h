#pragma once
// The off-screen renderer: one EGL context, the two shader programs, the font cache and
// the capture of one picture per step. Every call needs the context current on the
// calling thread (MakeCurrent), except Create.

#include <filesystem>
#include <memory>
#include <string>

#include "engine/layer_stack.h"
#include "render/capture.h"
#include "render/step_image.h"

namespace vorlen {

class FontCache;
class GlContext;
class MessageLog;
class ShaderProgram;

struct RendererOptions {
  std::filesystem::path surface_shader;  // empty: FindDataFile("surface.shader")
  std::filesystem::path point_shader;    // empty: FindDataFile("point.shader")
  MeshMode mesh_mode = DefaultMeshMode();
  PictureSettings picture;  // camera and width of every Capture
};

class Renderer {
 public:
  // Makes the context (current on the calling thread), loads the GL entry points, sets
  // the drawing state, builds both shader programs (their messages go to the log) and
  // the font cache. On failure returns nullptr with *error = "Could not initialize
  // graphics".
  static std::unique_ptr<Renderer> Create(MessageLog& log, std::string* error,
                                          const RendererOptions& options = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Hand the context between threads: current on at most one thread at a time.
  void MakeCurrent();
  void Release();

  // Rebuilds the changed meshes and the markers, sets up the camera, draws the scene off
  // screen and reads it back; the picture is named "{:03d} {}" from step_counter and the
  // step's title. A structure the camera cannot draw gives a picture that says so and a
  // WARNING line in the log.
  StepImage Capture(LayerStack& stack, const ProcessStep& step, int step_counter);
  // The same picture of a step's snapshot, framed by the run's process values.
  StepImage Capture(const ProcessFile& process, const StructureSnapshot& snapshot,
                    const ProcessStep& step, int step_counter);

  // One frame of a step's structure at width × height from any camera, with the view
  // options the caller takes from the process file and the user (DrawFrame); meshes of
  // arrays drawn before are reused.
  StepImage Draw(const StructureSnapshot& structure, const CameraParams& camera,
                 const ViewOptions& view, int width, int height, double scene_scale = 1.0);
  // The same of a stack's present structure.
  StepImage Draw(const LayerStack& stack, const CameraParams& camera, const ViewOptions& view,
                 int width, int height);

  // Deletes the GL objects of a stack that is about to be destroyed.
  void ReleaseStack(LayerStack& stack);

  // What the captures keep between steps (tests draw by hand with it) and the timings of
  // the last Capture.
  CaptureState& capture_state() { return state_; }
  const CaptureTimings& last_timings() const { return timings_; }

 private:
  // The WARNING line for a picture whose camera could not frame the structure.
  void SayWhenUndrawable(const ProcessFile& process, int step_counter);
  Renderer(std::unique_ptr<GlContext> context, MessageLog& log, const RendererOptions& options);

  std::unique_ptr<GlContext> context_;
  MessageLog* log_;
  std::unique_ptr<ShaderProgram> surface_;
  std::unique_ptr<ShaderProgram> point_;
  std::unique_ptr<FontCache> fonts_;
  CaptureState state_;
  CaptureTimings timings_;
};

}  // namespace vorlen
