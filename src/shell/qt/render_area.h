#pragma once
// The upper part of the window: the current picture, scaled to fit with the
// nearest-neighbour copy and centred; white when there is none. It never draws the live
// scene and needs no GL.

#include <functional>

#include <QWidget>

#include "render/step_image.h"

namespace vorlen {

class RenderArea : public QWidget {
  Q_OBJECT
 public:
  // current gives the picture to show at paint time (nullptr: none); it is asked at
  // every paint, so the list may change between paints.
  explicit RenderArea(std::function<const StepImage*()> current, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<const StepImage*()> current_;
};

}  // namespace vorlen
