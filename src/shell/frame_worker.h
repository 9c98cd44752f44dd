#pragma once
// Draws the live view's frames on a thread of its own. Only the newest request counts: a
// request that arrives while a frame is drawn replaces the one waiting, so nothing queues
// up behind a slow frame and the caller never waits for drawing.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "engine/structure_snapshot.h"
#include "render/step_image.h"
#include "shell/view_navigation.h"

namespace vorlen {

struct LiveViewOptions {
  double camera_angle = 30.0;  // the process file's, which the default view keeps
  double window_dx = 0.0;      // the process file's window, micrometres
  double window_dy = 0.0;
  bool show_heights = false;
  bool show_legend = false;
  std::set<std::int32_t> hidden_slots;
  bool operator==(const LiveViewOptions&) const = default;
};

struct FrameRequest {
  std::shared_ptr<const StructureSnapshot> snapshot;
  ViewState view;
  LiveViewOptions options;
  int width = 0;  // pixels to draw
  int height = 0;
  // The structure drawn this much coarser (0 … 1) and stretched over the frame, for speed
  // while the user drags; text and legend are always drawn at the frame's size.
  double scene_scale = 1.0;
  // Size of text and legend relative to the pictures': the scale at which the area shows
  // the stored picture, so that they look the same in both.
  double text_scale = 1.0;
  std::uint64_t id = 0;
};

struct FrameResult {
  StepImage image;  // empty when the frame could not be drawn
  std::uint64_t id = 0;
  int width = 0;
  int height = 0;
  double scene_scale = 1.0;  // as requested
  double seconds = 0.0;  // time the drawing took
};

// Made on the worker thread (a GL context belongs to the thread that made it), then
// called there once per frame.
using FrameDrawer = std::function<StepImage(const FrameRequest&)>;
using FrameDrawerFactory = std::function<FrameDrawer()>;

class FrameWorker {
 public:
  // deliver runs on the worker thread after each frame. An exception from the factory or
  // the drawer gives an empty image, never leaves the thread.
  FrameWorker(FrameDrawerFactory factory, std::function<void(FrameResult)> deliver);
  ~FrameWorker();  // finishes the frame being drawn, drops the waiting one, joins
  FrameWorker(const FrameWorker&) = delete;
  FrameWorker& operator=(const FrameWorker&) = delete;

  void Request(FrameRequest request);
  // Frames drawn so far (for tests and the benchmark).
  std::uint64_t frames_drawn() const;

 private:
  void Loop();

  FrameDrawerFactory factory_;
  std::function<void(FrameResult)> deliver_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<FrameRequest> pending_;
  bool stopping_ = false;
  std::uint64_t frames_drawn_ = 0;
  std::thread thread_;
};

}  // namespace vorlen
