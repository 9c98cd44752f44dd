#include "shell/qt/render_area.h"

#include <cmath>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "base/debug_trace.h"
#include "render/scaled_copy.h"
#include "shell/qt/live_view.h"

namespace vorlen {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "StepImage bytes are read as Qt's 32-bit RGB");

namespace {
// A press that moves less than this (device pixels) is a click: it changes nothing.
constexpr double kClickSlop = 3.0;
}  // namespace

RenderArea::RenderArea(std::function<const StepImage*()> current, QWidget* parent)
    : QWidget(parent), current_(std::move(current)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void RenderArea::SetLiveView(LiveView* live) {
  live_ = live;
  if (live_ != nullptr) {
    connect(live_, &LiveView::FrameReady, this, [this] { update(); });
    UpdateSize();
  }
}

bool RenderArea::CanNavigate() const {
  return live_ != nullptr && current_ && current_() != nullptr;
}

void RenderArea::UpdateSize() {
  if (live_ == nullptr) return;
  const double ratio = devicePixelRatioF();
  live_->SetSize(static_cast<int>(std::lround(width() * ratio)),
                 static_cast<int>(std::lround(height() * ratio)));
}

void RenderArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateSize();
}

void RenderArea::paintEvent(QPaintEvent*) {
  DebugTrace("Handling RenderWindow WM_PAINT");
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const StepImage* image = current_ ? current_() : nullptr;
  if (live_ != nullptr) {
    // The live frames draw their text as large as this picture shows it.
    live_->SetPictureSize(image ? image->width : 0, image ? image->height : 0);
  }
  if (image != nullptr && live_ != nullptr && live_->Active() && !live_->frame().isNull()) {
    painter.drawImage(QRectF(rect()), live_->frame());
    // With the request's line, the latency from a mouse move to its frame on the screen.
    DebugTrace("Live frame {} painted at {} us", live_->shown_id(), WallMicroseconds());
    return;
  }
  if (image == nullptr || image->width < 1 || image->height < 1 ||
      image->pixels.size() <
          static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4u) {
    return;
  }
  const int cw = width();
  const int ch = height();
  const StepImage copy =
      ScaledCopy(image->pixels.data(), image->width, image->height,
                 FitScale(image->width, image->height, cw, ch));
  if (copy.width < 1 || copy.height < 1) return;
  const PaintOrigin origin = CentredOrigin(copy.width, copy.height, cw, ch);
  // Blue, green, red, alpha bytes are Qt's 32-bit RGB on a little-endian machine; the
  // alpha byte is ignored, as a BMP viewer would. Rows are stored bottom-up, so the
  // picture is flipped, and the origin counts from the bottom as in GL.
  const QImage view(copy.pixels.data(), copy.width, copy.height, copy.width * 4,
                    QImage::Format_RGB32);
  painter.drawImage(QPoint(origin.x, ch - copy.height - origin.y), view.mirrored(false, true));
}

std::optional<QPointF> RenderArea::PicturePixelAt(QPointF at) const {
  const StepImage* image = current_ ? current_() : nullptr;
  if (image == nullptr || image->width < 1 || image->height < 1) return std::nullopt;
  // As paintEvent places the scaled copy, in the widget's own pixels.
  const QPointF p = at / devicePixelRatioF();
  const int cw = width();
  const int ch = height();
  const float scale = FitScale(image->width, image->height, cw, ch);
  // Truncated, as ScaledCopy sizes the copy.
  const auto copy_width = static_cast<int>(static_cast<float>(image->width) * scale);
  const auto copy_height = static_cast<int>(static_cast<float>(image->height) * scale);
  if (copy_width < 1 || copy_height < 1) return std::nullopt;
  const PaintOrigin origin = CentredOrigin(copy_width, copy_height, cw, ch);
  const double left = origin.x;
  const double top = ch - copy_height - origin.y;
  if (p.x() < left || p.y() < top || p.x() >= left + copy_width || p.y() >= top + copy_height) {
    return std::nullopt;
  }
  return QPointF((p.x() - left) * image->width / copy_width, (p.y() - top) * image->height / copy_height);
}

void RenderArea::mousePressEvent(QMouseEvent* event) {
  const Qt::MouseButton b = event->button();
  if (b == Qt::LeftButton || b == Qt::RightButton || b == Qt::MiddleButton) {
    button_ = b;
    press_ = last_ = event->position() * devicePixelRatioF();
    dragging_ = false;
  }
  // The window keeps the keyboard (it watches presses on this widget).
  event->ignore();
}

void RenderArea::mouseMoveEvent(QMouseEvent* event) {
  if (button_ == Qt::NoButton || !CanNavigate()) return;
  const QPointF at = event->position() * devicePixelRatioF();
  if (!dragging_) {
    const QPointF moved = at - press_;
    if (std::hypot(moved.x(), moved.y()) < kClickSlop) return;
    dragging_ = true;
    live_->BeginDrag();
  }
  const QPointF d = at - last_;
  last_ = at;
  if (button_ == Qt::LeftButton) {
    live_->Orbit(d.x(), d.y());
  } else {
    live_->Pan(d.x(), d.y());
  }
  event->accept();
}

void RenderArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != button_) return;
  if (dragging_ && live_ != nullptr) live_->EndDrag();
  if (!dragging_ && button_ == Qt::LeftButton && on_click_) on_click_(press_);
  dragging_ = false;
  button_ = Qt::NoButton;
}

void RenderArea::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && CanNavigate()) live_->Reset();
  button_ = Qt::NoButton;
  dragging_ = false;
}

void RenderArea::wheelEvent(QWheelEvent* event) {
  if (!CanNavigate()) {
    event->ignore();  // the window scrolls the panel
    return;
  }
  const QPointF at = event->position() * devicePixelRatioF();
  live_->Zoom(event->angleDelta().y(), at.x(), at.y());
  event->accept();
}

}  // namespace vorlen
