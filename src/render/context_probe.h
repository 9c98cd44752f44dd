#pragma once
// Whether an OpenGL context can be made and draw, tried where a crash cannot take the run
// with it: in a child process (the vorlen binary itself, with a hidden command) that makes
// a context and takes one picture of a small structure at the pictures' width. Mesa's
// software driver can crash inside context creation instead of failing when the address
// space is capped (ulimit -v); in the child that is a message, not a lost run.

#include <filesystem>
#include <string>

namespace vorlen {

// The hidden command of the vorlen binary that runs DrawProbeFrame: `vorlen __context-probe W`.
inline constexpr const char* kContextProbeCommand = "__context-probe";

// The child's side: 0 when the picture was taken; otherwise the reason on standard output
// and kExitSystem.
int DrawProbeFrame(int width);

// The caller's side: runs `program __context-probe width` and waits for it (at most a
// minute). False with *reason when the child could not make or use the context or did not
// live through it (a signal, a timeout). True when it drew its picture, and also when no
// child can be run on this system (the context is then made without a test).
bool ProbeContextInChild(const std::filesystem::path& program, int width, std::string* reason);

// While one lives, a crash of the graphics driver (a signal inside its code) ends the
// process with a message and kExitSystem instead of the signal: "vorlen: could not create
// the OpenGL context: the graphics driver crashed (SIGSEGV)" while a context is made,
// "vorlen: the graphics driver crashed (SIGSEGV) while drawing a picture" or "… while
// ending the OpenGL context", with the address-space limit when there is one. The child's test above catches most such
// crashes before a run; this keeps the promise for those that come later in it.
class DriverCrashNote {
 public:
  enum class Doing { kMakingContext, kDrawing, kEnding };
  explicit DriverCrashNote(Doing doing);
  ~DriverCrashNote();
  DriverCrashNote(const DriverCrashNote&) = delete;
  DriverCrashNote& operator=(const DriverCrashNote&) = delete;
};

}  // namespace vorlen
