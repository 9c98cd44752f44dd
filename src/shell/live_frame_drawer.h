#pragma once
// The live view's drawer: a renderer of its own (its own GL context, made on the frame
// thread) that draws a step's structure from the user's camera.

#include "shell/frame_worker.h"

namespace vorlen {

// Without pictures in the build the drawer draws nothing.
FrameDrawerFactory MakeLiveFrameDrawerFactory();

}  // namespace vorlen
