#pragma once
// The pictures of a run as an observer of its steps: one capture after every completed
// step, the picture shown, and browsing through them. The pictures are kept compressed
// (shell/kept_picture.h), each compressed on a thread of its own while the next step runs;
// the one shown and the one shown before it are held decoded too, so that going back and
// forth between two needs no decoding.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "render/step_image.h"
#include "run/step_observer.h"
#include "shell/kept_picture.h"

namespace vorlen {

class StepPictures final : public StepObserver {
 public:
  // capture makes the picture of the structure after step, named "{:03d} {}" from the
  // number it is given and the step's title.
  using CaptureFunction =
      std::function<StepImage(const StructureSnapshot& snapshot, const ProcessStep& step,
                              std::int32_t number)>;
  explicit StepPictures(CaptureFunction capture);
  ~StepPictures() override;
  StepPictures(const StepPictures&) = delete;
  StepPictures& operator=(const StepPictures&) = delete;

  // Each picture handed on as soon as it is taken (to be written), with its place in the
  // list; the list then keeps only the picture's name and size, not its pixels.
  using Sink =
      std::function<void(std::size_t index, StepImage&& image, const ProcessStep& step)>;
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  void StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) override;

  // A new run starts with no pictures; the numbers go on.
  void Clear();
  // A new run starts with no pictures, numbered from 1 again, as a fresh run is (the
  // command line's watch, whose folder must end as a fresh run would leave it).
  void Restart();
  // A re-run keeps the pictures of its first `kept` steps and names the pictures of the
  // steps it runs as the run it continues named them. The picture shown stays when kept.
  void Keep(std::size_t kept);
  void BrowseLeft();
  void BrowseRight();
  // index must be that of a picture.
  void BrowseTo(std::int32_t index) { current_ = index; }

  // The pictures; the PNG of the newest may still be on its way (empty, with a serial):
  // enough for their names, sizes and number.
  const std::vector<KeptPicture>& images() const;
  // The same once every PNG is there (waits for the compression under way): for saving.
  const std::vector<KeptPicture>& Settled() const;
  std::int32_t current() const { return current_; }
  // The picture shown, decoded, or null without any (or when it cannot be decoded: no
  // memory for it, or a picture kept without pixels). Valid until another picture is
  // decoded or taken.
  const StepImage* Current() const;
  // Picture index decoded, as Current: for showing the neighbours or saving.
  const StepImage* At(std::size_t index) const;
  // Number of the next captured picture: 1 at start, never reset, so a second run goes
  // on counting where the first stopped.
  std::int32_t counter() const { return counter_; }

 private:
  // The decoded pictures held, the one asked for last at the back.
  struct Decoded {
    std::uint64_t serial = 0;
    std::shared_ptr<const StepImage> image;
  };
  static constexpr std::size_t kDecodedHeld = 2;
  void Hold(std::uint64_t serial, std::shared_ptr<const StepImage> image) const;
  // Moves the PNGs the compressor has finished into their pictures (those still kept);
  // with `wait`, after the compression under way has ended.
  void Collect(bool wait) const;

  // Compresses the pictures on a thread of its own, so that a step's hand-off does not
  // wait for it; it never touches images_ (Collect does, on the caller's thread).
  class Compressor;

  CaptureFunction capture_;
  Sink sink_;
  mutable std::vector<KeptPicture> images_;
  std::unique_ptr<Compressor> compressor_;
  mutable std::list<Decoded> decoded_;  // a list: a picture stays where it is when asked again
  std::uint64_t next_serial_ = 1;
  std::int32_t current_ = 0;
  std::int32_t counter_ = 1;
  std::int32_t first_number_ = 1;  // of the current run's first picture
  bool follow_ = true;             // each new picture is shown
};

}  // namespace vorlen
