#include "render/capture.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/debug_trace.h"
#include "base/steady_clock.h"
#include "base/step_file_name.h"

namespace vorlen {

// Leaves the framebuffer bound, so the drawing and reading that follow go to it without naming it.
OffscreenTarget::OffscreenTarget(std::int32_t width_in, std::int32_t height_in)
    : width(width_in), height(height_in) {
  glGenFramebuffers(1, &framebuffer);
  glGenRenderbuffers(1, &color);
  glBindRenderbuffer(GL_RENDERBUFFER, color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
}

OffscreenTarget::~OffscreenTarget() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(1, &color);
  glDeleteRenderbuffers(1, &depth);
  glDeleteFramebuffers(1, &framebuffer);
}

namespace {
void ReadBack(StepImage& image, CaptureTimings& timings) {
  const auto start = std::chrono::steady_clock::now();
  image.pixels.assign(
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, image.width, image.height, GL_BGRA, GL_UNSIGNED_BYTE, image.pixels.data());
  timings.readback_seconds = ElapsedSeconds(start);
}

// Draws the scene into a fresh framebuffer and reads it back: blue, green, red, alpha,
// bottom row first. Below a scene_scale of 1 (a filled frame only) the geometry is drawn
// into a smaller framebuffer and stretched over the picture; the text is drawn at the
// picture's size over it, so it keeps its size and stays sharp.
void DrawAndRead(CaptureState& state, const StructureSnapshot& structure, const ViewOptions& view,
                 StepImage& image, CaptureTimings& timings, double scene_scale = 1.0) {
  if (!state.target || state.target->width != image.width || state.target->height != image.height) {
    state.target.reset();
    state.target = std::make_unique<OffscreenTarget>(image.width, image.height);
  }
  const OffscreenTarget& target = *state.target;
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  const auto start = std::chrono::steady_clock::now();
  if (view.fill_frame && scene_scale < 1.0) {
    const std::int32_t w = std::max(1, static_cast<std::int32_t>(std::lround(image.width * scene_scale)));
    const std::int32_t h = std::max(1, static_cast<std::int32_t>(std::lround(image.height * scene_scale)));
    {
      OffscreenTarget coarse(w, h);
      DrawSceneGeometry(state.resources, structure, state.meshes, state.camera, view, image.width,
                        image.height, w, h, false);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, coarse.framebuffer);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
      glBlitFramebuffer(0, 0, w, h, 0, 0, image.width, image.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      // The depth too, so the points drawn at full size are hidden where the structure is
      // in front of them.
      glBlitFramebuffer(0, 0, w, h, 0, 0, image.width, image.height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    DrawSceneMarkers(state.resources, state.meshes, state.camera, view, image.width, image.height);
    DrawSceneText(state.resources, structure, state.meshes, state.camera, view, image.width,
                  image.height);
  } else {
    DrawScene(state.resources, structure, state.meshes, state.camera, view, image.width, image.height);
  }
  glFinish();
  timings.draw_seconds = ElapsedSeconds(start);
  ReadBack(image, timings);
  // As a fresh target left it when it went.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The picture of a structure: its meshes with the marker lattice, the camera of the
// process values (or of the settings' view), drawn and read back.
StepImage CaptureStructure(CaptureState& state, const ProcessFile& process,
                           const StructureSnapshot& structure, const HeightMarkers& markers,
                           const std::string& title, std::int32_t step_counter,
                           CaptureTimings* timings) {
  CaptureTimings local;
  const PictureSettings& picture = state.picture;
  state.meshes.height_tolerance = PictureHeightTolerance(
      process.window_dx, picture.width, picture.view ? picture.view->zoom : 1.0);
  const float highest = state.meshes.Update(structure, markers, state.mesh_mode,
                                            state.meshes.height_tolerance, &local.mesh);
  state.highest = highest;
  ViewOptions view = ViewOptionsOf(process);
  if (picture.view) {
    state.camera = BuildCamera(ViewCameraParams(process.window_dx, process.window_dy, highest,
                                                process.camera_angle, *picture.view));
    view.front_markers_only = FrontMarkersOnly(*picture.view);
    // The file's own camera through --view draws exactly the pictures without it.
    view.fill_frame = !IsDefaultView(*picture.view, process.camera_angle);
  } else {
    state.camera = SetupCamera(process.window_dx, process.window_dy, highest, process.camera_angle);
  }
  const std::int32_t width = picture.width;
  // A turned camera can ask for a picture taller than the GL can draw (a deep window seen
  // from the side): it is cut to the largest it can, the scene fitted into it.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
  const auto live_layers = static_cast<std::int32_t>(structure.layers.size());
  const std::int32_t height =
      std::min(PictureHeight(width, state.camera.aspect, view.show_legend, live_layers),
               largest > 0 ? static_cast<std::int32_t>(largest) : kMaxPictureWidth);
  StepImage image;
  image.name = StepName(step_counter, title);
  image.number = step_counter;
  image.title = title;
  image.width = width;
  image.height = height;
  DrawAndRead(state, structure, view, image, local);
  DebugTrace("Picture {}: meshes {:.1f} ms ({} built, {} triangles), upload {:.1f} ms, draw {:.1f} ms, "
             "read-back {:.1f} ms",
             step_counter, local.mesh.build_seconds * 1e3, local.mesh.rebuilt, local.mesh.triangles,
             local.mesh.upload_seconds * 1e3, local.draw_seconds * 1e3, local.readback_seconds * 1e3);
  if (timings != nullptr) *timings = local;
  return image;
}

}  // namespace

StepImage CaptureStep(CaptureState& state, LayerStack& stack, const std::string& title,
                      std::int32_t step_counter, CaptureTimings* timings) {
  return CaptureStructure(state, stack.process, TakeSnapshot(stack, step_counter, title),
                          stack.height_markers, title, step_counter, timings);
}

StepImage CaptureSnapshot(CaptureState& state, const ProcessFile& process,
                          const StructureSnapshot& snapshot, const std::string& title,
                          std::int32_t step_counter, CaptureTimings* timings) {
  return CaptureStructure(state, process, snapshot, MarkerLattice(snapshot.grid), title,
                          step_counter, timings);
}

StepImage DrawFrame(CaptureState& state, const StructureSnapshot& structure,
                    const CameraParams& camera, const ViewOptions& view, std::int32_t width,
                    std::int32_t height, CaptureTimings* timings, double scene_scale) {
  CaptureTimings local;
  ViewOptions options = view;
  if (!(options.window_dx > 0.0f)) {
    // Not given: the window the grid was laid around (margins on both sides).
    const Grid& grid = structure.grid;
    options.window_dx = grid.grid_width - 2.0f * grid.margin_x;
    options.window_dy = grid.grid_length - 2.0f * grid.margin_y;
  }
  const float tolerance = state.meshes.height_tolerance > 0.0f
                              ? state.meshes.height_tolerance
                              : PictureHeightTolerance(options.window_dx, kPictureWidth, 1.0);
  state.meshes.Update(structure, MarkerLattice(structure.grid), state.mesh_mode, tolerance,
                      &local.mesh);
  state.camera = BuildCamera(camera);
  StepImage image;
  image.name = structure.title;
  image.width = width;
  image.height = height;
  DrawAndRead(state, structure, options, image, local, scene_scale);
  if (timings != nullptr) *timings = local;
  return image;
}

}  // namespace vorlen
