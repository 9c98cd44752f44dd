/*
 * Owns the GL context, the shader programs, the fonts and the capture state, and turns stacks or
 * snapshots into pictures. Create makes the context first, because the constructor builds GL
 * objects on it. Capture and Draw then pass the shared state_, meshes included, to the drawing
 * functions. A capture is followed by a check that can add a warning to the log; a plain draw is
 * not. The destructor takes the parts down with the context last.
 */
#include "render/renderer.h"

#include <GL/glew.h>

#include <cmath>

#include <fmt/format.h>

#include "base/data_files.h"
#include "base/debug_trace.h"
#include "base/message_log.h"
#include "render/context_probe.h"
#include "render/font_cache.h"
#include "render/gl_context.h"
#include "render/shader_program.h"

namespace vorlen {

Renderer::Renderer(std::unique_ptr<GlContext> context, MessageLog& log,
                   const RendererOptions& options)
    : context_(std::move(context)), log_(&log) {
  const auto surface_path = options.surface_shader.empty() ? FindDataFile("surface.shader")
                                                           : options.surface_shader;
  const auto point_path = options.point_shader.empty() ? FindDataFile("point.shader")
                                                       : options.point_shader;
  surface_ = std::make_unique<ShaderProgram>(surface_path, log);
  point_ = std::make_unique<ShaderProgram>(point_path, log);
  fonts_ = std::make_unique<FontCache>();
  // These are raw pointers to objects that the unique_ptr members own, so nothing may draw with
  // state_ once those are reset.
  state_.resources = {surface_.get(), point_.get(), fonts_.get()};
  state_.mesh_mode = options.mesh_mode;
  state_.picture = options.picture;
  // From in front (azimuth 0) the side walls are only ever seen from inside: left out, so
  // such views keep the pictures' bytes.
  state_.meshes.side_walls =
      options.picture.view && std::fmod(options.picture.view->azimuth, 360.0) != 0.0;
}

Renderer::~Renderer() {
  const DriverCrashNote note(DriverCrashNote::Doing::kEnding);
  // GL objects go while the context is still current here.
  context_->MakeCurrent();
  // Done by hand because the cache's own destructor deletes no GL names.
  state_.meshes.Release();
  state_.target.reset();
  fonts_.reset();
  point_.reset();
  surface_.reset();
  context_->Release();
  // Left to the member's own destruction, the context would go after this body ends, when the
  // local note no longer exists.
  context_.reset();  // while the note above is armed
}

std::unique_ptr<Renderer> Renderer::Create(MessageLog& log, std::string* error,
                                           const RendererOptions& options) {
  std::string reason;
  // Stays in scope over the constructor call in the return statement, so building the shaders and
  // fonts is covered as well.
  const DriverCrashNote note(DriverCrashNote::Doing::kMakingContext);
  std::unique_ptr<GlContext> context = GlContext::Create(&reason);
  if (context == nullptr) {
    // The detailed reason goes only to the trace; the caller gets a fixed text.
    DebugTrace("No OpenGL context: {}", reason);
    if (error != nullptr) *error = "Could not initialize graphics";
    return nullptr;
  }
  DebugTrace("OpenGL context: {}", context->RendererName());
  return std::unique_ptr<Renderer>(new Renderer(std::move(context), log, options));
}

void Renderer::MakeCurrent() {
  if (!context_->MakeCurrent()) DebugTrace("eglMakeCurrent failed");
}

void Renderer::Release() { context_->Release(); }

// Reads the camera and the highest height held in state_, so it has to follow the capture it
// judges.
void Renderer::SayWhenUndrawable(const ProcessFile& process, int step_counter) {
  if (CameraCanDraw(state_.camera)) return;
  log_->AddLine(fmt::format(
      "WARNING: the structure of step {} cannot be drawn: a window of {:g} x {:g} um with "
      "heights up to {:g} um is beyond what a picture can show",
      step_counter, process.window_dx, process.window_dy, state_.highest));
}

StepImage Renderer::Capture(LayerStack& stack, const ProcessStep& step, int step_counter) {
  const DriverCrashNote note(DriverCrashNote::Doing::kDrawing);
  StepImage image = CaptureStep(state_, stack, step.title, step_counter, &timings_);
  SayWhenUndrawable(stack.process, step_counter);
  return image;
}

StepImage Renderer::Capture(const ProcessFile& process, const StructureSnapshot& snapshot,
                            const ProcessStep& step, int step_counter) {
  const DriverCrashNote note(DriverCrashNote::Doing::kDrawing);
  StepImage image = CaptureSnapshot(state_, process, snapshot, step.title, step_counter, &timings_);
  SayWhenUndrawable(process, step_counter);
  return image;
}

// Shares state_ and timings_ with Capture, but writes no WARNING line when the camera cannot show
// the structure.
StepImage Renderer::Draw(const StructureSnapshot& structure, const CameraParams& camera,
                         const ViewOptions& view, int width, int height, double scene_scale) {
  const DriverCrashNote note(DriverCrashNote::Doing::kDrawing);
  return DrawFrame(state_, structure, camera, view, width, height, &timings_, scene_scale);
}

// The temporary snapshot lives until the inner Draw returns. Meshes are still reused from call to
// call, because they are matched by height array and not by snapshot.
StepImage Renderer::Draw(const LayerStack& stack, const CameraParams& camera,
                         const ViewOptions& view, int width, int height) {
  return Draw(TakeSnapshot(stack, 0, ""), camera, view, width, height);
}

// Empties the whole mesh cache, whichever stack is passed, so the next picture uploads all its
// meshes again. The context must be current, as GL names are deleted.
void Renderer::ReleaseStack(LayerStack&) { state_.meshes.Release(); }

}  // namespace vorlen
