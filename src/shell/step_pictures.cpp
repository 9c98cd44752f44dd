#include "shell/step_pictures.h"

#include <algorithm>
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
    StepImage kept;
    kept.width = image.width;
    kept.height = image.height;
    kept.name = image.name;
    sink_(before, std::move(image), step);
    images_.push_back(std::move(kept));
  } else {
    images_.push_back(std::move(image));
  }
  if (follow_) current_ = static_cast<std::int32_t>(images_.size()) - 1;
  counter_ = std::max(counter_, number + 1);
}

void StepPictures::Clear() {
  images_.clear();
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
  return &images_[static_cast<std::size_t>(current_)];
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
