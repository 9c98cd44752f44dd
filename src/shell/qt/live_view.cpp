#include "shell/qt/live_view.h"

#include <algorithm>
#include <cmath>

#include <QMetaObject>

#include "base/debug_trace.h"

#include "render/picture_settings.h"

namespace vorlen {

namespace {
// A frame that takes longer than this while the user drags is drawn smaller next time.
constexpr double kDragFrameSeconds = 0.035;
constexpr double kSmallestScale = 0.25;
// Text below a third of the pictures' size cannot be read; above twice it fills the area.
constexpr double kSmallestTextScale = 0.35;
constexpr double kLargestTextScale = 2.0;
// The mouse rests when it has not moved for this long.
constexpr int kRestMilliseconds = 150;

QImage ToQImage(const StepImage& image) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4u) {
    return {};
  }
  // Blue, green, red, alpha bytes bottom row first: Qt's 32-bit RGB flipped.
  return QImage(image.pixels.data(), image.width, image.height, image.width * 4,
                QImage::Format_RGB32)
      .mirrored(false, true);
}
}  // namespace

LiveView::LiveView(SnapshotSource snapshot, FrameDrawerFactory factory, QObject* parent)
    : QObject(parent), snapshot_(std::move(snapshot)) {
  view_ = DefaultViewState(defaults_.camera_angle);
  rest_timer_.setSingleShot(true);
  rest_timer_.setInterval(kRestMilliseconds);
  connect(&rest_timer_, &QTimer::timeout, this, [this] {
    if (!dragging_ && Active()) Request(true);
  });
  worker_ = std::make_unique<FrameWorker>(std::move(factory), [this](FrameResult result) {
    QMetaObject::invokeMethod(
        this, [this, r = std::move(result)]() mutable { Deliver(std::move(r)); },
        Qt::QueuedConnection);
  });
}

LiveView::~LiveView() { worker_.reset(); }

void LiveView::SetDefaults(const LiveViewOptions& defaults) {
  const bool camera_changed = defaults.camera_angle != defaults_.camera_angle;
  // Hidden layers stay hidden; the flags follow the new file.
  auto hidden = options_.hidden_slots;
  defaults_ = defaults;
  options_ = defaults;
  options_.hidden_slots = std::move(hidden);
  if (camera_changed) view_ = DefaultViewState(defaults_.camera_angle);
  StructureChanged();
}

bool LiveView::Active() const {
  return !IsDefaultView(view_, defaults_.camera_angle) || !(options_ == defaults_);
}

void LiveView::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  if (Active()) Request(true);
}

void LiveView::SetPictureSize(int width, int height) {
  picture_width_ = width;
  picture_height_ = height;
}

double LiveView::TextScale() const {
  // Before a picture: as a picture of the usual width would be shown.
  const double pw = picture_width_ > 0 ? picture_width_ : kPictureWidth;
  const double ph = picture_height_ > 0 ? picture_height_ : kPictureWidth / 2.0;
  if (width_ < 1 || height_ < 1) return 1.0;
  return std::clamp(std::min(width_ / pw, height_ / ph), kSmallestTextScale, kLargestTextScale);
}

void LiveView::BeginDrag() { dragging_ = true; }

void LiveView::Orbit(double dx, double dy) {
  view_ = vorlen::Orbit(view_, dx, dy);
  Request(false);
}

void LiveView::Pan(double dx, double dy) {
  view_ = vorlen::Pan(view_, dx, dy, width_, height_);
  Request(false);
}

void LiveView::Zoom(int wheel_eighths, double x, double y) {
  view_ = ZoomAt(view_, WheelZoomFactor(wheel_eighths), x, y, width_, height_);
  Request(false);
}

void LiveView::EndDrag() {
  dragging_ = false;
  rest_timer_.start();
}

void LiveView::Reset() {
  view_ = DefaultViewState(defaults_.camera_angle);
  const auto hidden = options_.hidden_slots;
  options_ = defaults_;
  if (!hidden.empty()) {
    // Hidden layers stay hidden until shown again from the menu.
    options_.hidden_slots = hidden;
    Request(true);
  }
  frame_ = QImage();
  emit FrameReady();
}

void LiveView::SetHeightsShown(bool shown) {
  options_.show_heights = shown;
  StructureChanged();
}

void LiveView::SetLegendShown(bool shown) {
  options_.show_legend = shown;
  StructureChanged();
}

void LiveView::SetLayerHidden(std::int32_t slot, bool hidden) {
  if (hidden) {
    options_.hidden_slots.insert(slot);
  } else {
    options_.hidden_slots.erase(slot);
  }
  StructureChanged();
}

void LiveView::StructureChanged() {
  if (Active()) {
    Request(true);
  } else {
    frame_ = QImage();
    emit FrameReady();
  }
}

void LiveView::DrawFullFrame(std::function<void(const StepImage&)> done) {
  save_done_ = std::move(done);
  Request(true);
  save_id_ = latest_id_;
}

void LiveView::Request(bool full_size) {
  if (!full_size) rest_timer_.start();
  FrameRequest request;
  request.snapshot = snapshot_ ? snapshot_() : nullptr;
  request.view = view_;
  request.options = options_;
  // Frames are always the area's size; a drag draws only the structure coarser.
  request.scene_scale = full_size ? 1.0 : scale_;
  request.text_scale = TextScale();
  request.width = std::max(0, width_);
  request.height = std::max(0, height_);
  if (width_ < 1 || height_ < 1) request.width = request.height = 0;
  request.id = next_id_++;
  latest_id_ = request.id;
  if (!request.snapshot && !frame_.isNull()) {
    // A step without a structure (its history let go of it) has only its stored picture:
    // the frame of the step shown before must not stand for it.
    frame_ = QImage();
    shown_id_ = request.id;
    emit FrameReady();
  }
  DebugTrace("Live frame {} requested at {} us", request.id, WallMicroseconds());
  worker_->Request(std::move(request));
}

void LiveView::Deliver(FrameResult result) {
  ++frames_received_;
  const bool full = result.width == width_ && result.height == height_ && result.scene_scale >= 1.0;
  if (full) last_full_seconds_ = result.seconds;
  // Pick the size of the next drag frame from what this one cost: the cost follows the
  // pixel count closely enough with software GL.
  if (result.seconds > 0.0 && result.width > 0 && width_ > 0) {
    const double drawn = result.scene_scale;
    const double wanted = drawn * std::sqrt(kDragFrameSeconds / result.seconds);
    scale_ = std::clamp(wanted, kSmallestScale, 1.0);
  }
  if (save_done_ && result.id == save_id_) {
    auto done = std::move(save_done_);
    save_done_ = nullptr;
    done(result.image);
  }
  // A frame older than the one shown is of no use; any newer one is shown, reduced or
  // not, so a drag shows every frame that was drawn.
  if (result.id <= shown_id_ || !Active()) return;
  QImage image = ToQImage(result.image);
  if (image.isNull()) return;
  shown_id_ = result.id;
  frame_ = std::move(image);
  emit FrameReady();
}

}  // namespace vorlen
