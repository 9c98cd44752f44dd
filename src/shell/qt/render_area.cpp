#include "shell/qt/render_area.h"

#include <QImage>
#include <QPainter>

#include "base/debug_trace.h"
#include "render/scaled_copy.h"

namespace vorlen {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "StepImage bytes are read as Qt's 32-bit RGB");

RenderArea::RenderArea(std::function<const StepImage*()> current, QWidget* parent)
    : QWidget(parent), current_(std::move(current)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void RenderArea::paintEvent(QPaintEvent*) {
  DebugTrace("Handling RenderWindow WM_PAINT");
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const StepImage* image = current_ ? current_() : nullptr;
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

}  // namespace vorlen
