#pragma once
// The run's RunSystem on the real program: the GDSII reader, the structure setup, the
// step executor and the off-screen renderer, whose context stays on the thread that
// made it (the window's); the steps on the workers need no GL.

#include <memory>
#include <optional>
#include <string>

#include "process/color_table.h"
#include "render/picture_settings.h"
#include "shell/run_controller.h"

namespace vorlen {

class MessageLog;

// The window's system: makes the renderer (its shader messages go to log) and loads the
// colour table it reads every process file with. On failure returns nullptr with *error
// set to the message the window shows: "Could not initialize graphics" or "Could not load
// color file or color file contains errors. Redo installation.". In a build without
// pictures: the colour table and a system that makes none (the window then has no
// pictures and no 3-D view).
std::unique_ptr<RunSystem> CreateEngineRunSystem(MessageLog& log, std::string* error);
// Before the renderer is made in this process: a child process makes a context and takes
// a picture width pixels wide (see render/context_probe.h), so that a driver that crashes
// under a memory cap cannot take the run with it. False with *reason ("the graphics
// driver crashed (SIGSEGV) …") when that failed; true without pictures in the build.
bool TestContextInChild(int width, std::string* reason);
// The child's side when argv is `vorlen __context-probe WIDTH`: its exit code; -1 for any
// other command line (and always without pictures in the build).
int RunContextProbeCommand(int argc, char** argv);

// False in a build without pictures (VORLEN_PICTURES=OFF, or no OpenGL/GLEW found).
bool PicturesBuiltIn();

// The command line's pictures: TestContextInChild at the pictures' width, then
// CreateEngineRunSystemFor. On failure nullptr with *error the line to print: "could not
// create the OpenGL context: …" or the renderer's own message.
// The system reads process files with `colors`.
std::unique_ptr<RunSystem> CreateTestedEngineRunSystem(const PictureSettings& picture,
                                                       const ColorTable& colors,
                                                       MessageLog& log, std::string* error);
// The same with the pictures taken as picture says (another camera, another width), without
// the child's test; without `colors`, colors.txt is loaded as CreateEngineRunSystem does.
std::unique_ptr<RunSystem> CreateEngineRunSystemFor(const PictureSettings& picture,
                                                    std::optional<ColorTable> colors,
                                                    MessageLog& log, std::string* error);

// The same without pictures and without any GL.
std::unique_ptr<RunSystem> CreateHeadlessRunSystem(ColorTable colors);

}  // namespace vorlen
