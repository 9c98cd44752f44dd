#pragma once
// The run's RunSystem on the real program: the GDSII reader, the structure setup, the
// step executor and the off-screen renderer, whose context stays on the thread that
// made it (the window's); the steps on the workers need no GL.

#include <memory>
#include <string>

#include "render/picture_settings.h"
#include "shell/run_controller.h"

namespace vorlen {

class MessageLog;

// Makes the renderer (its shader messages go to log) and loads the colour table. On
// failure returns nullptr with *error set to the message the window shows: "Could not
// initialize graphics" or "Could not load color file or color file contains errors.
// Redo installation.".
std::unique_ptr<RunSystem> CreateEngineRunSystem(MessageLog& log, std::string* error);
// The same with the pictures taken as picture says (another camera, another width).
std::unique_ptr<RunSystem> CreateEngineRunSystemFor(const PictureSettings& picture,
                                                    MessageLog& log, std::string* error);

// The same without pictures and without any GL (the colour table is the caller's).
std::unique_ptr<RunSystem> CreateHeadlessRunSystem();

}  // namespace vorlen
