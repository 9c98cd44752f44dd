#pragma once
// The live view of the render area: the browsed step's structure drawn from the camera
// the user turns, zooms and pans, at the render area's size in device pixels. While the
// user drags, frames that take too long are drawn smaller and refined once the mouse
// rests. At the process file's camera, with every layer shown, the render area shows the
// stored picture instead, exactly as without a live view.

#include <cstdint>
#include <functional>
#include <memory>

#include <QImage>
#include <QObject>
#include <QTimer>

#include "shell/frame_worker.h"

namespace vorlen {

class LiveView : public QObject {
  Q_OBJECT
 public:
  using SnapshotSource = std::function<std::shared_ptr<const StructureSnapshot>()>;
  // snapshot gives the browsed step's structure (nullptr: none); it is asked whenever a
  // frame is requested. factory makes the drawer on the frame thread.
  LiveView(SnapshotSource snapshot, FrameDrawerFactory factory, QObject* parent = nullptr);
  ~LiveView() override;

  // The file's camera and view flags, set when a run starts; the view returns to them.
  void SetDefaults(const LiveViewOptions& defaults);
  const LiveViewOptions& defaults() const { return defaults_; }
  const LiveViewOptions& options() const { return options_; }
  const ViewState& view() const { return view_; }
  // True when the live frame, not the stored picture, is to be shown.
  bool Active() const;
  // The newest frame drawn for the current state (may be smaller than the area while the
  // user drags; the area scales it up). Null before the first.
  const QImage& frame() const { return frame_; }

  // Size of the drawing area in device pixels.
  void SetSize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Size of the stored picture the area shows (none: 0 × 0); text and legend are drawn as
  // large as they appear in it.
  void SetPictureSize(int width, int height);
  // The text scale of the frames: the stored picture's fit into the area.
  double TextScale() const;

  // Gestures, in device pixels from the area's top left.
  void BeginDrag();
  void Orbit(double dx, double dy);
  void Pan(double dx, double dy);
  void Zoom(int wheel_eighths, double x, double y);
  void EndDrag();
  void Reset();

  void SetHeightsShown(bool shown);
  void SetLegendShown(bool shown);
  void SetLayerHidden(std::int32_t slot, bool hidden);
  // The browsed step changed (or was re-run): draw it from the same camera.
  void StructureChanged();

  // Draws the current view at full size and hands the picture to done (on this object's
  // thread); an empty image when it could not be drawn.
  void DrawFullFrame(std::function<void(const StepImage&)> done);

  // Frames drawn so far and the time the last full-size one took (for tests and figures).
  std::uint64_t frames_received() const { return frames_received_; }
  // The request whose frame is shown (requests are numbered from 1).
  std::uint64_t shown_id() const { return shown_id_; }
  double last_full_seconds() const { return last_full_seconds_; }

 signals:
  void FrameReady();

 private:
  void Request(bool full_size);
  void Deliver(FrameResult result);

  SnapshotSource snapshot_;
  LiveViewOptions defaults_;
  LiveViewOptions options_;
  ViewState view_;
  int width_ = 0;
  int height_ = 0;
  int picture_width_ = 0;
  int picture_height_ = 0;
  bool dragging_ = false;
  QTimer rest_timer_;
  QImage frame_;
  std::uint64_t next_id_ = 1;
  std::uint64_t latest_id_ = 0;   // the newest request
  std::uint64_t shown_id_ = 0;    // the request whose frame is shown
  std::uint64_t save_id_ = 0;     // the request whose picture goes to save_done_
  std::function<void(const StepImage&)> save_done_;
  std::uint64_t frames_received_ = 0;
  double last_full_seconds_ = 0.0;
  double scale_ = 1.0;  // of the frames drawn while the user drags
  std::unique_ptr<FrameWorker> worker_;  // last: it joins before the rest goes
};

}  // namespace vorlen
