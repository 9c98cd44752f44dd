#include "shell/step_pictures.h"

#include <algorithm>
#include <new>
#include <utility>

#include "shell/run_controller.h"

namespace vorlen {

void StepPictures::StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) {
  // The picture of step k is the k-th of its run.
  const auto before = static_cast<std::size_t>(std::max(snapshot.step_number - 1, 0));
  const std::int32_t number = first_number_ + static_cast<std::int32_t>(before);
  StepImage image = capture_(snapshot, step, number);
  if (images_.size() > before) images_.resize(before);
  if (sink_) {
    KeptPicture kept;
    kept.width = image.width;
    kept.height = image.height;
    kept.name = image.name;
    kept.number = image.number;
    kept.title = image.title;
    sink_(before, std::move(image), step);
    images_.push_back(std::move(kept));
  } else {
    const std::uint64_t serial = next_serial_++;
    images_.push_back(KeepPicture(image, serial));
    // Shown next, most likely: held as taken, without a decoding.
    Hold(serial, std::move(image));
  }
  if (follow_) current_ = static_cast<std::int32_t>(images_.size()) - 1;
  counter_ = std::max(counter_, number + 1);
}

void StepPictures::Hold(std::uint64_t serial, StepImage image) const {
  if (decoded_.size() >= kDecodedHeld) decoded_.pop_front();
  decoded_.push_back({serial, std::move(image)});
}

const StepImage* StepPictures::At(std::size_t index) const {
  if (index >= images_.size()) return nullptr;
  const KeptPicture& kept = images_[index];
  if (kept.serial == 0) return nullptr;
  for (auto it = decoded_.begin(); it != decoded_.end(); ++it) {
    if (it->serial != kept.serial) continue;
    // Asked for last: kept longest.
    decoded_.splice(decoded_.end(), decoded_, it);
    return &decoded_.back().image;
  }
  try {
    // The oldest goes first, so that no more than kDecodedHeld are ever held at once.
    if (decoded_.size() >= kDecodedHeld) decoded_.pop_front();
    StepImage image;
    if (!UnpackPicture(kept, image)) return nullptr;
    Hold(kept.serial, std::move(image));
  } catch (const std::bad_alloc&) {
    return nullptr;  // shown as no picture; browsing on may find memory again
  }
  return &decoded_.back().image;
}

void StepPictures::Clear() {
  images_.clear();
  decoded_.clear();
  current_ = 0;
  first_number_ = counter_;
  follow_ = true;
}

void StepPictures::Restart() {
  counter_ = 1;
  Clear();
}

void StepPictures::Keep(std::size_t kept) {
  if (images_.size() > kept) images_.resize(kept);
  follow_ = static_cast<std::size_t>(current_) >= images_.size();
  if (follow_) current_ = images_.empty() ? 0 : static_cast<std::int32_t>(images_.size()) - 1;
}

const StepImage* StepPictures::Current() const {
  if (images_.empty()) return nullptr;
  return At(static_cast<std::size_t>(current_));
}

void StepPictures::BrowseLeft() {
  if (images_.empty()) return;
  current_ = vorlen::BrowseLeft(current_, static_cast<std::int32_t>(images_.size()));
}

void StepPictures::BrowseRight() {
  if (images_.empty()) return;
  current_ = vorlen::BrowseRight(current_, static_cast<std::int32_t>(images_.size()));
}

}  // namespace vorlen
