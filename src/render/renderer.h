#pragma once
// The off-screen renderer: one EGL context, the two shader programs, the font cache and
// the capture of one picture per step. Every call needs the context current on the
// calling thread (MakeCurrent), except Create.

#include <memory>
#include <string>

#include "engine/layer_stack.h"
#include "render/step_image.h"

namespace vorlen {

class MessageLog;

class Renderer {
 public:
  // Makes the context (current on the calling thread), loads the GL entry points, sets
  // the drawing state, builds both shader programs (their messages go to the log) and
  // the font cache. On failure returns nullptr with *error = "Could not initialize
  // graphics".
  static std::unique_ptr<Renderer> Create(MessageLog& log, std::string* error);
  virtual ~Renderer() = default;

  // Hand the context between threads: current on at most one thread at a time.
  virtual void MakeCurrent() = 0;
  virtual void Release() = 0;

  // Rebuilds the changed meshes and the markers, sets up the camera, draws the scene off
  // screen and reads it back; the picture is named "{:03d} {}" from step_counter and the
  // step's title.
  virtual StepImage Capture(LayerStack& stack, const ProcessStep& step, int step_counter) = 0;

  // Deletes the GL objects of a stack that is about to be destroyed.
  virtual void ReleaseStack(LayerStack& stack) = 0;
};

}  // namespace vorlen
