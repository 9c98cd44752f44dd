/*
 * Connects the run controller's RunSystem interface to the GDSII reader, the process file reader,
 * the step executor and, where the build has one, the renderer. The system without pictures does
 * the reading, the stack and the steps; the one with a renderer derives from it and replaces only
 * what concerns pictures, so steps run the same way in both. The factories at the end return a
 * null pointer on failure and fill in the error text if the caller passed a place for it. The
 * context probe comes before them in a tested start, and its child process enters through the
 * probe command.
 */
#include "shell/engine_run_system.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/platform.h"
#include "engine/step_executor.h"
#include "gds/gds_reader.h"
#include "process/color_table.h"
#include "process/process_reader.h"

#ifndef VORLEN_HAVE_RENDER
// Without a value from the build the macro counts as 0, so that both the #if tests and
// PicturesBuiltIn() have something to evaluate.
#define VORLEN_HAVE_RENDER 0
#endif
#if VORLEN_HAVE_RENDER
#include "render/context_probe.h"
#include "render/renderer.h"
#endif

namespace vorlen {

namespace {

// The engine's side, which needs no GL: the run without pictures.
class HeadlessRunSystem : public RunSystem {
 public:
  explicit HeadlessRunSystem(ColorTable colors) : colors_(std::move(colors)) {}
  int ReadGds(const std::filesystem::path& path, GdsDatabase& database, MessageLog& log) override {
    return ReadGdsFile(database, path, log);
  }
  std::unique_ptr<LayerStack> BuildStack(const std::filesystem::path& process_path,
                                         const GdsDatabase& database, MessageLog& log) override {
    ProcessFile process;
    // Any result but 0 becomes a SetupError, so a caller never gets a stack made from a half-read
    // process file.
    if (ReadProcessFileReported(process, process_path, colors_, log) != 0) {
      throw SetupError("Reading process file failed");  // the reader has written its lines
    }
    return std::make_unique<LayerStack>(std::move(process), database, log);
  }
  void ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log) override {
    // The qualified name reaches the free function. Unqualified, the call would find this member
    // first and recurse without end.
    vorlen::ExecuteStep(stack, step, log);
  }
  StepImage Capture(const ProcessFile&, const StructureSnapshot&, const ProcessStep&,
                    std::int32_t) override {
    // Callers ask MakesPictures() first; a call that arrives here is a programming error, hence
    // logic_error.
    throw std::logic_error("no pictures in this run");
  }
  void ReleaseStack(LayerStack&) override {}
  bool MakesPictures() const override { return false; }
  ColorTable Colors() const override { return colors_; }

 private:
  // Kept as long as the system lives: BuildStack reads each process file with this table, and
  // Colors() returns a copy of it.
  ColorTable colors_;
};

#if VORLEN_HAVE_RENDER
class EngineRunSystem final : public HeadlessRunSystem {
 public:
  EngineRunSystem(std::unique_ptr<Renderer> renderer, ColorTable colors)
      : HeadlessRunSystem(std::move(colors)), renderer_(std::move(renderer)) {}

  StepImage Capture(const ProcessFile& process, const StructureSnapshot& snapshot,
                    const ProcessStep& step, std::int32_t step_counter) override {
    // GL calls act on whichever context is current on the thread, and that may be another one
    // since the last picture, so the renderer's own is selected each time.
    renderer_->MakeCurrent();
    return renderer_->Capture(process, snapshot, step, step_counter);
  }
  void ReleaseStack(LayerStack& stack) override {
    // Needed here as well: releasing GL objects under another context would act on that context's
    // objects.
    renderer_->MakeCurrent();
    renderer_->ReleaseStack(stack);
  }
  bool MakesPictures() const override { return true; }

 private:
  // Not null: CreateEngineRunSystemFor returns before building this system when the renderer could
  // not be made.
  std::unique_ptr<Renderer> renderer_;
};
#endif

}  // namespace

bool TestContextInChild(int width, std::string* reason) {
#if VORLEN_HAVE_RENDER
  return ProbeContextInChild(ExecutablePath(), width, reason);
#else
  (void)width;
  (void)reason;
  return true;
#endif
}

int RunContextProbeCommand(int argc, char** argv) {
#if VORLEN_HAVE_RENDER
  // Exactly the program name, the command word and the width; -1 tells the caller to treat the
  // command line as an ordinary one.
  if (argc != 3 || std::string(argv[1]) != kContextProbeCommand) return -1;
  const int width = std::atoi(argv[2]);
  // atoi gives 0 for a word that is no number. A width outside the limits is not refused: the
  // frame is drawn at kPictureWidth instead.
  return DrawProbeFrame(width >= kMinPictureWidth && width <= kMaxPictureWidth ? width : kPictureWidth);
#else
  (void)argc;
  (void)argv;
  return -1;
#endif
}

namespace {
constexpr const char* kColorFault =
    "Could not load color file or color file contains errors. Redo installation.";
}  // namespace

std::unique_ptr<RunSystem> CreateEngineRunSystem(MessageLog& log, std::string* error) {
#if VORLEN_HAVE_RENDER
  // No table is handed over, so the called function loads one itself.
  return CreateEngineRunSystemFor(PictureSettings{}, std::nullopt, log, error);
#else
  // The window of a build without pictures: every step, the sections and the exports,
  // without the pictures and the 3-D view.
  (void)log;
  ColorTable colors;
  if (LoadColorTable(colors) != 0) {
    if (error) *error = kColorFault;
    return nullptr;
  }
  return CreateHeadlessRunSystem(std::move(colors));
#endif
}

bool PicturesBuiltIn() { return VORLEN_HAVE_RENDER != 0; }

std::unique_ptr<RunSystem> CreateEngineRunSystemFor(const PictureSettings& picture,
                                                    std::optional<ColorTable> colors,
                                                    MessageLog& log, std::string* error) {
#if VORLEN_HAVE_RENDER
  std::string reason;
  RendererOptions options;
  options.picture = picture;
  // The renderer comes before the colour table, so when both would fail the error is the one about
  // graphics.
  auto renderer = Renderer::Create(log, &reason, options);
  if (!renderer) {
    if (error) *error = reason.empty() ? "Could not initialize graphics" : reason;
    return nullptr;
  }
  // A table from the caller is used as it is; only without one is the colour file read.
  if (!colors) {
    colors.emplace();
    if (LoadColorTable(*colors) != 0) {
      if (error) *error = kColorFault;
      return nullptr;
    }
  }
  return std::make_unique<EngineRunSystem>(std::move(renderer), std::move(*colors));
#else
  (void)log;
  (void)picture;
  (void)colors;
  if (error) *error = "Could not initialize graphics";
  return nullptr;
#endif
}

std::unique_ptr<RunSystem> CreateTestedEngineRunSystem(const PictureSettings& picture,
                                                       const ColorTable& colors,
                                                       MessageLog& log, std::string* error) {
  std::string reason;
  // In a build without pictures this test passes, and the failure then comes from
  // CreateEngineRunSystemFor below.
  if (!TestContextInChild(picture.width, &reason)) {
    if (error) *error = "could not create the OpenGL context: " + reason;
    return nullptr;
  }
  return CreateEngineRunSystemFor(picture, colors, log, error);
}

std::unique_ptr<RunSystem> CreateHeadlessRunSystem(ColorTable colors) {
  return std::make_unique<HeadlessRunSystem>(std::move(colors));
}

}  // namespace vorlen
