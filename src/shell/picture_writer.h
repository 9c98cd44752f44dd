#pragma once
// The pictures of a command-line run written as they are taken, on a thread of its own,
// into one folder under the names and in the order that "Save images" gives them. At most
// one picture waits while another is written, so a run of any length holds the picture it
// takes, one waiting and one being written, and no more.
//
//   PictureWriter writer(folder, /*folder_must_be_new=*/false, ImageFormat::kPng);
//   pictures.SetSink([&](std::size_t index, StepImage&& image, const ProcessStep& step) {
//     writer.Add(index, std::move(image), step.title);
//   });
//   ... the run ...
//   const SaveImagesResult saved = writer.Finish(log);  // the Save images lines

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/step_image.h"
#include "shell/image_export.h"

namespace vorlen {

class MessageLog;

// Removes from folder the pictures "NNN ..." of the format with NNN at least first_number
// (the steps from first_number on, counted from 1), as a re-run does before it writes them.
void RemovePicturesFrom(const std::filesystem::path& folder, std::size_t first_number,
                        ImageFormat format);

class PictureWriter {
 public:
  // The folder is made when the first picture comes (with its parents; with
  // `folder_must_be_new` it must not exist yet).
  PictureWriter(std::filesystem::path folder, bool folder_must_be_new, ImageFormat format);
  ~PictureWriter();
  PictureWriter(const PictureWriter&) = delete;
  PictureWriter& operator=(const PictureWriter&) = delete;

  // Hands picture `index` (0-based; its file is number index + 1) of the step titled
  // `title` to the writer, waiting while another picture waits. An exception that ended an
  // earlier write (no memory for it) is thrown here, so the run fails at its step.
  void Add(std::size_t index, StepImage image, std::string title);
  // Before the next picture is written: removes the pictures numbered from `first_number`
  // on from the folder (those a re-run takes again, or those of steps a file no longer has).
  void RemoveFrom(std::size_t first_number);
  // Waits until every picture handed over is written, then logs the "Save images" lines
  // of the pictures since the last Finish: the heading, the folder, an error line for each
  // picture that could not be written and the closing line. On a failure of the writer
  // itself (memory) `failed` is set, and unless Add has thrown it already it logs
  // "ERROR: step {title} failed: {reason}". The pictures after a failed one are not written.
  struct Result {
    SaveImagesResult save;
    bool failed = false;
  };
  Result Finish(MessageLog& log);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Job {
    std::size_t index = 0;  // of the picture; for a removal, the first number removed
    StepImage image;
    std::string title;
    bool remove = false;
  };
  void Work();
  void Write(Job& job);
  void WriteHere(Job& job);  // without a worker thread: on the caller's
  void Push(Job job);

  const std::filesystem::path folder_;
  const bool folder_must_be_new_;
  const ImageFormat format_;
  const std::size_t failing_picture_;  // a test's forced shortage, 0 for none

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false;    // a job is being done
  bool closing_ = false;
  // Written by the worker only while busy_, read by the caller only when it is idle.
  bool folder_tried_ = false;
  bool folder_ready_ = false;
  std::vector<std::filesystem::path> failed_files_;
  bool failed_ = false;       // a write failed since the last Finish
  std::exception_ptr error_;  // its exception, until Add has thrown it or Finish logged it
  std::string error_title_;
  std::thread worker_;
};

}  // namespace vorlen
