/*
 * Collects one picture of the layer stack per finished step in memory and writes them out together
 * at the end. StartPictureRun makes the renderer and hands it to a GlPictureRun, whose StepDone
 * calls fill the list that Save passes on. Without VORLEN_HAVE_RENDER it just prints a message and
 * returns null, so callers must check the result in either build.
 */
#include "run_pictures.h"

#include <cstdio>
#include <vector>

#include "base/message_log.h"

#if VORLEN_HAVE_RENDER
#include "render/renderer.h"
#include "shell/image_export.h"
#endif

namespace vorlen {

#if VORLEN_HAVE_RENDER
namespace {

class GlPictureRun final : public PictureRun {
 public:
  explicit GlPictureRun(std::unique_ptr<Renderer> renderer) : renderer_(std::move(renderer)) {}

  void StepDone(LayerStack& stack, const ProcessStep& step) override {
    // Taken before the push, so numbers start at 1: with two pictures held, the next is 3.
    const int number = static_cast<int>(images_.size()) + 1;  // of this picture
    images_.push_back(renderer_->Capture(stack, step, number));
  }

  int Save(const RunOptions& options, MessageLog& log) override {
    const ImageFormat format = ParseImageFormat(options.format).value_or(ImageFormat::kBmp);
    // Without --out the folder is new for every save, as in the window.
    const bool must_be_new = !options.out.has_value();
    const std::filesystem::path folder =
        options.out ? *options.out : OutputFolderName(options.process);
    log.Clear();
    const SaveImagesResult result = SaveImages(images_, folder, must_be_new, format, log);
    // A folder fault goes to standard error; both kinds of failure return 1.
    if (!result.folder_ready) {
      std::fprintf(stderr, "%s\n", result.message_box.c_str());
      return kExitInputFault;
    }
    return result.all_saved ? kExitOk : kExitInputFault;
  }

  // Needs the renderer, so call it before this object is destroyed.
  void Finish(LayerStack& stack) override { renderer_->ReleaseStack(stack); }

 private:
  std::unique_ptr<Renderer> renderer_;
  std::vector<StepImage> images_;
};

}  // namespace

std::unique_ptr<PictureRun> StartPictureRun(MessageLog& log) {
  std::string error;
  std::unique_ptr<Renderer> renderer = Renderer::Create(log, &error);
  if (!renderer) {
    std::fprintf(stderr, "%s\n", error.empty() ? "Could not initialize graphics" : error.c_str());
    return nullptr;
  }
  return std::make_unique<GlPictureRun>(std::move(renderer));
}
#else
std::unique_ptr<PictureRun> StartPictureRun(MessageLog&) {
  std::fputs("Could not initialize graphics\n", stderr);
  return nullptr;
}
#endif

}  // namespace vorlen
