#include "shell/picture_writer.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/message_log.h"
#include "run/run_process.h"

namespace vorlen {

namespace {

// VORLEN_FAIL_PICTURE=N makes the write of picture N (counted from 1) run out of memory:
// the tests' way to reach the failure path of the writer thread, which a real shortage
// reaches at no place one can choose. 0 when unset.
std::size_t PictureThatFails() {
  const char* value = std::getenv("VORLEN_FAIL_PICTURE");
  if (value == nullptr) return 0;
  char* end = nullptr;
  const unsigned long number = std::strtoul(value, &end, 10);
  return end != value && *end == '\0' ? static_cast<std::size_t>(number) : 0;
}

}  // namespace

void RemovePicturesFrom(const std::filesystem::path& folder, std::size_t first_number,
                        ImageFormat format) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name[3] != ' ' || entry.path().extension() != ImageExtension(format)) {
      continue;
    }
    if (!std::all_of(name.begin(), name.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (static_cast<std::size_t>(std::stoi(name.substr(0, 3))) >= first_number) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

PictureWriter::PictureWriter(std::filesystem::path folder, bool folder_must_be_new,
                             ImageFormat format)
    : folder_(std::move(folder)),
      folder_must_be_new_(folder_must_be_new),
      format_(format),
      failing_picture_(PictureThatFails()) {
  try {
    worker_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had (an address-space cap leaves no room for its stack): each
    // picture is written as it is handed over, and the run goes on.
  }
}

PictureWriter::~PictureWriter() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void PictureWriter::Push(Job job) {
  if (!worker_.joinable()) {
    WriteHere(job);
    return;
  }
  std::unique_lock lock(mutex_);
  // One job waits at most: the run takes its next picture meanwhile.
  changed_.wait(lock, [&] { return jobs_.empty() || error_; });
  if (error_) {
    // Reported once: by the step that feels it; Finish then only says the run failed.
    const std::exception_ptr error = std::exchange(error_, nullptr);
    lock.unlock();
    std::rethrow_exception(error);
  }
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void PictureWriter::Add(std::size_t index, StepImage image, std::string title) {
  Job job;
  job.index = index;
  job.image = std::move(image);
  job.title = std::move(title);
  Push(std::move(job));
}

void PictureWriter::RemoveFrom(std::size_t first_number) {
  Job job;
  job.index = first_number;
  job.remove = true;
  Push(std::move(job));
}

void PictureWriter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closing, with nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    changed_.notify_all();  // room for the next job
    lock.unlock();
    try {
      // After a failed write the run is failing: the pictures after it are not written,
      // so the folder holds those before it.
      if (!failed_) Write(job);
    } catch (...) {
      // Memory for the file's buffers: the run fails at its next step.
      lock.lock();
      failed_ = true;
      error_ = std::current_exception();
      error_title_ = job.title;
      lock.unlock();
    }
    job = Job{};  // the picture's pixels go before the next one is taken
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void PictureWriter::WriteHere(Job& job) {
  if (failed_) return;  // the pictures after a failed one are not written
  try {
    Write(job);
  } catch (...) {
    // Thrown at the step that handed the picture over; Finish then only says it failed.
    failed_ = true;
    throw;
  }
}

void PictureWriter::Write(Job& job) {
  if (!folder_tried_) {
    folder_tried_ = true;
    std::error_code ec;
    if (folder_must_be_new_) {
      folder_ready_ = std::filesystem::create_directory(folder_, ec);  // false when it exists
    } else {
      std::filesystem::create_directories(folder_, ec);
      folder_ready_ = !ec && std::filesystem::is_directory(folder_, ec);
    }
  }
  if (!folder_ready_) return;
  if (job.remove) {
    RemovePicturesFrom(folder_, job.index, format_);
    return;
  }
  if (job.index + 1 == failing_picture_) throw std::bad_alloc();
  const std::filesystem::path file = ImageFileName(folder_, job.index + 1, job.image, format_);
  const bool ok = format_ == ImageFormat::kPng ? WritePng(job.image, file) : WriteBmp(job.image, file);
  if (!ok) failed_files_.push_back(file);
}

PictureWriter::Result PictureWriter::Finish(MessageLog& log) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  Result result;
  if (error_) {
    log.AddLine(fmt::format("ERROR: step {} failed: {}", error_title_, FailureReason(error_)));
    error_ = nullptr;
  }
  result.failed = failed_;
  failed_ = false;
  log.Clear();
  log.AddLine("--- Handling \"Save images\" command ---");
  // A run that took no picture still makes its folder, as a save of none would.
  if (!folder_tried_) {
    lock.unlock();
    RemoveFrom(~std::size_t{0});
    lock.lock();
    changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  }
  if (!folder_ready_) {
    result.save.message_box =
        fmt::format("Images not saved. Failed to create output folder \"{}\".", folder_.string());
    return result;
  }
  result.save.folder_ready = true;
  log.AddLine(fmt::format("Saving images to folder \"{}\". Please wait ...", folder_.string()));
  for (const std::filesystem::path& file : failed_files_) {
    log.AddLine(fmt::format("Error while saving image {} to output folder \"{}\"", file.string(),
                            folder_.string()));
  }
  log.AddLine(failed_files_.empty() ? "Saving images completed" : "Errors occurred saving images");
  result.save.all_saved = failed_files_.empty();
  failed_files_.clear();
  return result;
}

}  // namespace vorlen
