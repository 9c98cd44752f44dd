#pragma once
// The upper part of the window: the current picture, scaled to fit with the
// nearest-neighbour copy and centred; white when there is none. When the user has turned
// the view away from the process file's camera it shows the live view's frame instead,
// and it turns the mouse into the live view's gestures.

#include <functional>
#include <optional>

#include <QPoint>
#include <QWidget>

#include "render/step_image.h"

namespace vorlen {

class LiveView;

class RenderArea : public QWidget {
  Q_OBJECT
 public:
  // current gives the picture to show at paint time (nullptr: none); it is asked at
  // every paint, so the list may change between paints.
  explicit RenderArea(std::function<const StepImage*()> current, QWidget* parent = nullptr);

  // The live view to show and steer (nullptr: pictures only).
  void SetLiveView(LiveView* live);
  // True when there is a structure to turn (the wheel then zooms).
  bool CanNavigate() const;
  // The pixel of the stored picture (from its top-left corner) shown at `at` (device
  // pixels of this area); nothing outside the picture or without one.
  std::optional<QPointF> PicturePixelAt(QPointF at) const;
  // Called with the place (device pixels) of a left click that did not drag.
  void SetClickHandler(std::function<void(QPointF)> on_click) { on_click_ = std::move(on_click); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void UpdateSize();

  std::function<const StepImage*()> current_;
  LiveView* live_ = nullptr;
  QPointF last_;          // device pixels
  QPointF press_;
  bool dragging_ = false;  // the mouse moved with a button down
  Qt::MouseButton button_ = Qt::NoButton;
  std::function<void(QPointF)> on_click_;
};

}  // namespace vorlen
