#pragma once
// The run's RunSystem on the real program: the GDSII reader, the structure setup, the
// step executor and the off-screen renderer, whose context stays on the thread that
// made it (the window's); the steps on the workers need no GL.

#include <memory>
#include <string>

#include "shell/run_controller.h"

namespace vorlen {

class MessageLog;

// Makes the renderer (its shader messages go to log) and loads the colour table. On
// failure returns nullptr with *error set to the message the window shows: "Could not
// initialize graphics" or "Could not load color file or color file contains errors.
// Redo installation.".
std::unique_ptr<RunSystem> CreateEngineRunSystem(MessageLog& log, std::string* error);

// The same without pictures and without any GL (the colour table is the caller's).
std::unique_ptr<RunSystem> CreateHeadlessRunSystem();

}  // namespace vorlen
