#include "shell/step_pictures.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/run_controller.h"

namespace vorlen {

class StepPictures::Compressor {
 public:
  Compressor() : thread_([this] { Work(); }) {}
  ~Compressor() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Waits while another picture waits: one compressed, one waiting, no more.
  void Add(std::uint64_t serial, std::shared_ptr<const StepImage> image) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty(); });
    jobs_.emplace_back(serial, std::move(image));
    changed_.notify_all();
  }
  // The PNGs finished since the last call (empty for a picture that could not be
  // compressed); with `wait`, once none is left to do.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> Take(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    return std::exchange(done_, {});
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto [serial, image] = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      changed_.notify_all();  // room for the next picture
      lock.unlock();
      std::vector<std::uint8_t> png;
      try {
        png = KeepPicture(*image, serial).png;
      } catch (const std::bad_alloc&) {
        png.clear();  // kept without pixels: shown as none
      }
      image.reset();
      lock.lock();
      done_.emplace_back(serial, std::move(png));
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const StepImage>>> jobs_;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> done_;
  bool busy_ = false;
  bool closing_ = false;
  std::thread thread_;
};

StepPictures::StepPictures(CaptureFunction capture) : capture_(std::move(capture)) {}

StepPictures::~StepPictures() = default;

void StepPictures::StepDone(const StructureSnapshot& snapshot, const ProcessStep& step) {
  // The picture of step k is the k-th of its run.
  const auto before = static_cast<std::size_t>(std::max(snapshot.step_number - 1, 0));
  const std::int32_t number = first_number_ + static_cast<std::int32_t>(before);
  StepImage image = capture_(snapshot, step, number);
  Collect(false);
  if (images_.size() > before) images_.resize(before);
  KeptPicture entry = PictureEntry(image);
  if (sink_) {
    sink_(before, std::move(image), step);
    images_.push_back(std::move(entry));
  } else {
    const std::uint64_t serial = next_serial_++;
    auto taken = std::make_shared<const StepImage>(std::move(image));
    if (!compressor_) {
      try {
        compressor_ = std::make_unique<Compressor>();
      } catch (const std::system_error&) {
        // No thread for it: compressed here.
      }
    }
    if (compressor_) {
      entry.serial = serial;  // its PNG follows
      compressor_->Add(serial, taken);
      images_.push_back(std::move(entry));
    } else {
      images_.push_back(KeepPicture(*taken, serial));
    }
    // Shown next, most likely: held as taken, without a decoding.
    Hold(serial, std::move(taken));
  }
  if (follow_) current_ = static_cast<std::int32_t>(images_.size()) - 1;
  counter_ = std::max(counter_, number + 1);
}

void StepPictures::Collect(bool wait) const {
  if (!compressor_) return;
  for (auto& [serial, png] : compressor_->Take(wait)) {
    // A picture dropped meanwhile (a re-run, a new run) is not found.
    for (auto it = images_.rbegin(); it != images_.rend(); ++it) {
      if (it->serial != serial) continue;
      if (png.empty()) it->serial = 0;  // no memory to compress it: no pixels kept
      it->png = std::move(png);
      break;
    }
  }
}

const std::vector<KeptPicture>& StepPictures::images() const {
  Collect(false);
  return images_;
}

const std::vector<KeptPicture>& StepPictures::Settled() const {
  Collect(true);
  return images_;
}

void StepPictures::Hold(std::uint64_t serial, std::shared_ptr<const StepImage> image) const {
  if (decoded_.size() >= kDecodedHeld) decoded_.pop_front();
  decoded_.push_back({serial, std::move(image)});
}

const StepImage* StepPictures::At(std::size_t index) const {
  Collect(false);
  if (index >= images_.size()) return nullptr;
  for (auto it = decoded_.begin(); it != decoded_.end(); ++it) {
    if (it->serial != images_[index].serial || it->serial == 0) continue;
    // Asked for last: kept longest.
    decoded_.splice(decoded_.end(), decoded_, it);
    return decoded_.back().image.get();
  }
  // Neither held nor, perhaps, compressed yet.
  if (images_[index].serial != 0 && images_[index].png.empty()) Collect(true);
  const KeptPicture& kept = images_[index];
  if (kept.serial == 0) return nullptr;
  try {
    // The oldest goes first, so that no more than kDecodedHeld are ever held at once.
    if (decoded_.size() >= kDecodedHeld) decoded_.pop_front();
    auto image = std::make_shared<StepImage>();
    if (!UnpackPicture(kept, *image)) return nullptr;
    Hold(kept.serial, std::move(image));
  } catch (const std::bad_alloc&) {
    return nullptr;  // shown as no picture; browsing on may find memory again
  }
  return decoded_.back().image.get();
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
  // Tested after the cut: with three kept, picture 4 is gone, so 2 is shown and following resumes;
  // picture 1 stays put.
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
