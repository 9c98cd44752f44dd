/*
 * Runs one thread that sleeps until a frame is requested, draws it and hands on the result. The
 * callers reach it through a slot for one request and a stop flag, both guarded by the mutex,
 * which is not held during drawing or delivery.
 */
#include "shell/frame_worker.h"

#include <chrono>
#include <utility>

#include "base/debug_trace.h"

namespace vorlen {

FrameWorker::FrameWorker(FrameDrawerFactory factory, std::function<void(FrameResult)> deliver)
    : factory_(std::move(factory)), deliver_(std::move(deliver)) {
  // Started in the body, when the members that Loop() uses have been built.
  thread_ = std::thread([this] { Loop(); });
}

FrameWorker::~FrameWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pending_.reset();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FrameWorker::Request(FrameRequest request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(request);
  }
  wake_.notify_one();
}

std::uint64_t FrameWorker::frames_drawn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_drawn_;
}

void FrameWorker::Loop() {
  FrameDrawer draw;
  try {
    draw = factory_();
  } catch (...) {
    // draw stays empty, so later requests are still answered, each with an empty image.
    DebugTrace("Live view: no drawer");
  }
  for (;;) {
    FrameRequest request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition also covers a notification sent before this wait began, and spurious
      // wake-ups.
      wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      if (stopping_) return;
      request = std::move(*pending_);
      pending_.reset();
    }
    FrameResult result;
    result.id = request.id;
    result.width = request.width;
    result.height = request.height;
    result.scene_scale = request.scene_scale;
    const auto start = std::chrono::steady_clock::now();
    if (draw && request.snapshot && request.width > 0 && request.height > 0) {
      try {
        result.image = draw(request);
      } catch (...) {
        DebugTrace("Live view: frame {} failed", request.id);
        result.image = StepImage{};
      }
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++frames_drawn_;
      // A frame finished during shutdown is counted but not delivered.
      if (stopping_) return;
    }
    if (deliver_) deliver_(std::move(result));
  }
}

}  // namespace vorlen
