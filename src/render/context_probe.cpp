/*
 * Tests the graphics driver in a separate process and words the message for a driver crash.
 * ProbeContextInChild starts the program with the hidden command and judges the child by its exit
 * code, signal and timeout, taking the reason from its standard output. DrawProbeFrame, on the
 * child's side, sets g_probe_child, and a DriverCrashNote made after that uses a shorter text,
 * which the parent completes.
 */
#include "render/context_probe.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "base/exit_codes.h"
#include "base/message_log.h"
#include "base/platform.h"
#include "engine/layer_ops.h"
#include "engine/layer_stack.h"
#include "render/gl_context.h"
#include "render/renderer.h"

namespace vorlen {

namespace {
// In the test's child the note is its reason, on standard output for the caller to say.
bool g_probe_child = false;

// Empty when the limit is 0, so callers can append it unconditionally. The shift turns bytes into
// MB: 4294967296 >> 20 gives 4096.
std::string AddressSpaceNote() {
  const std::uint64_t limit = AddressSpaceLimit();
  return limit > 0 ? fmt::format(" (the address space is limited to {} MB)", limit >> 20) : std::string();
}
}  // namespace

int DrawProbeFrame(int width) {
  // Set before the renderer is made, so that crash notes armed from here on use the child's
  // wording.
  g_probe_child = true;
  try {
    MessageLog quiet(std::make_shared<DiscardLogSink>());
    RendererOptions options;
    options.picture.width = width;
    std::string error;
    std::unique_ptr<Renderer> renderer = Renderer::Create(quiet, &error, options);
    if (!renderer) {
      // A bare context is tried again just for its reason: if that fails too, its text replaces
      // the renderer's error; if it succeeds, the renderer's error stands.
      std::string reason;
      if (GlContext::Create(&reason) == nullptr && !reason.empty()) error = reason;
      std::fputs(error.c_str(), stdout);
      return kExitSystem;
    }
    // A substrate with heights and legend: shaders, meshes, markers, text and read-back.
    ProcessFile process;
    process.window_dx = 10.0f;
    process.window_dy = 10.0f;
    process.grid_n = 21;
    process.show_heights = 1.0f;
    process.show_legend = 1.0f;
    LayerStack stack(process);
    ProcessStep step;
    step.title = "Substrate";
    SubstrateStep(stack, step);
    const StepImage image =
        renderer->Capture(stack.process, TakeSnapshot(stack, 1, step.title), step, 1);
    if (image.pixels.empty()) {
      std::fputs("the test picture came back empty", stdout);
      return kExitSystem;
    }
    return kExitOk;
  } catch (const std::bad_alloc&) {
    // A fixed text, since building a message could need memory again.
    std::fputs("out of memory", stdout);
  } catch (const std::exception& e) {
    std::fputs(e.what(), stdout);
  }
  return kExitSystem;
}


DriverCrashNote::DriverCrashNote(Doing doing) {
  // Made once: the handler can only write what exists before the crash.
  static const std::string making = "vorlen: could not create the OpenGL context: the graphics driver crashed (";
  static const std::string drawing = "vorlen: the graphics driver crashed (";
  static const std::string made_suffix = ")" + AddressSpaceNote() + "\n";
  static const std::string drawn_suffix = ") while drawing a picture" + AddressSpaceNote() + "\n";
  static const std::string ended_suffix = ") while ending the OpenGL context" + AddressSpaceNote() + "\n";
  // No address-space note here: the parent appends its own to whatever the child printed, and it
  // would appear twice.
  if (g_probe_child) {
    ArmCrashNote("the graphics driver crashed (", ")", kExitSystem, true);
    return;
  }
  if (doing == Doing::kMakingContext) {
    ArmCrashNote(making.c_str(), made_suffix.c_str(), kExitSystem);
  } else {
    ArmCrashNote(drawing.c_str(),
                 doing == Doing::kDrawing ? drawn_suffix.c_str() : ended_suffix.c_str(), kExitSystem);
  }
}

DriverCrashNote::~DriverCrashNote() { DisarmCrashNote(); }

bool ProbeContextInChild(const std::filesystem::path& program, int width, std::string* reason) {
  const ChildResult child = RunChildProcess(program, {kContextProbeCommand, std::to_string(width)},
                                            std::chrono::seconds(60));
  if (!child.started) return true;
  // Exit code 0 alone is not enough: a signal or a timeout also counts as failure.
  if (child.exit_code == 0 && child.signal == 0 && !child.timed_out) return true;
  const std::string cap = AddressSpaceNote();
  if (reason != nullptr) {
    // The timeout is tested first, so a child that has both a timeout and a signal is not reported
    // as a driver crash.
    if (child.timed_out) {
      *reason = "a test context did not draw its picture within a minute";
    } else if (child.signal != 0) {
      *reason = fmt::format("the graphics driver crashed ({}) while making a test context{}",
                            SignalName(child.signal), cap);
    } else {
      *reason = (child.output.empty() ? std::string("a test context failed") : child.output) + cap;
    }
  }
  return false;
}

}  // namespace vorlen
