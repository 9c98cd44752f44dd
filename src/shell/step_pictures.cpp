#include "shell/step_pictures.h"

#include <utility>

#include "shell/run_controller.h"

namespace vorlen {

void StepPictures::StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) {
  StepImage image = capture_(snapshot, step, counter_);
  images_.push_back(std::move(image));
  current_ = static_cast<std::int32_t>(images_.size()) - 1;
  ++counter_;
}

void StepPictures::Clear() {
  images_.clear();
  current_ = 0;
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
