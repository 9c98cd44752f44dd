/*
 * Cuts a step's structure along a line and shows the result, keeping the top view, the coordinate
 * boxes and the drawing in step. SectionPanel holds the snapshot, the line, the section and its
 * regions; the two child views keep a reference to it, read that state to draw and report mouse
 * input back. A drag, a typed number or a new snapshot ends in Recut, which rebuilds the section
 * and refreshes both views. Pointer positions on the drawing are read through the layout of the
 * last Redraw, so they match the picture shown.
 */
#include "shell/qt/section_panel.h"

#include <fmt/format.h>

#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "measure/probe.h"
#include "section/top_view.h"
#include "shell/qt/probe_view.h"

namespace vorlen {
namespace {

// Margins in pixels around the top view's image: room for tick labels on the left and below, a
// narrow edge on the other two sides.
constexpr double kAxisLeft = 46.0;
constexpr double kAxisBottom = 24.0;
constexpr double kEdge = 8.0;

// The decimals follow the tick step: 0.05 gives ceil(1.301) = 2, and a step of 1 or more gives
// none. The 1e-9 keeps a rounding error in the logarithm of a power of ten, such as 0.001, from
// adding a decimal.
QString Number(double value, double step) {
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  // Adding up steps can leave a tiny remainder where zero belongs; without this the label could
  // read "-0".
  if (std::fabs(value) < 0.5 * step) value = 0.0;
  return QString::number(value, 'f', decimals);
}

}  // namespace

// ---- top view ---------------------------------------------------------------------------

SectionTopView::SectionTopView(SectionPanel& panel) : QWidget(&panel), panel_(panel) {
  setMinimumSize(320, 200);
  setCursor(Qt::CrossCursor);
}

void SectionTopView::SetImage(const QImage& image, const WindowBounds& bounds) {
  image_ = image;
  bounds_ = bounds;
  update();
}

// Fits the window between the margins at one scale for both axes, against the left and bottom
// margins. A 100 by 50 window with 400 by 300 pixels of room gets the scale min(4, 6) = 4, an
// image of 400 by 200 and its top at 8 + 100 = 108. The lower limits keep the divisions defined
// for a tiny widget or empty bounds.
QRectF SectionTopView::ImageRect() const {
  const double room_w = std::max(1.0, width() - kAxisLeft - kEdge);
  const double room_h = std::max(1.0, height() - kAxisBottom - kEdge);
  const double w = std::max(1e-9, bounds_.x_max - bounds_.x_min);
  const double h = std::max(1e-9, bounds_.y_max - bounds_.y_min);
  const double scale = std::min(room_w / w, room_h / h);
  return QRectF(kAxisLeft, kEdge + (room_h - h * scale), w * scale, h * scale);
}

// Layout y grows upward and widget y downward, so y is measured from the image's bottom edge.
QPointF SectionTopView::ToWidget(double x, double y) const {
  const QRectF r = ImageRect();
  const double w = std::max(1e-9, bounds_.x_max - bounds_.x_min);
  const double h = std::max(1e-9, bounds_.y_max - bounds_.y_min);
  return QPointF(r.left() + (x - bounds_.x_min) / w * r.width(),
                 r.bottom() - (y - bounds_.y_min) / h * r.height());
}

// The inverse of ToWidget. The result is not limited to the window: a point beside the image gives
// coordinates outside the bounds, and Recut clips the line later.
void SectionTopView::ToLayout(const QPointF& point, double& x, double& y) const {
  const QRectF r = ImageRect();
  x = bounds_.x_min + (point.x() - r.left()) / r.width() * (bounds_.x_max - bounds_.x_min);
  y = bounds_.y_min + (r.bottom() - point.y()) / r.height() * (bounds_.y_max - bounds_.y_min);
}

void SectionTopView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (image_.isNull()) {
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No step to cut yet"));
    return;
  }
  const QRectF r = ImageRect();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(r, image_);
  painter.setPen(palette().windowText().color());
  painter.drawRect(r);

  // The window's coordinates on both axes.
  const double w = bounds_.x_max - bounds_.x_min;
  const double h = bounds_.y_max - bounds_.y_min;
  const double x_step = TickStep(w, r.width() / 60.0);
  // Starts at the first multiple of the step inside the window: with x_min = 3 and a step of 5,
  // ceil(0.6) * 5 = 5. The small tolerance keeps the last tick when the additions overshoot x_max
  // by a rounding error.
  for (double x = std::ceil(bounds_.x_min / x_step) * x_step; x <= bounds_.x_max + 1e-9 * x_step;
       x += x_step) {
    const QPointF p = ToWidget(x, bounds_.y_min);
    painter.drawLine(p, p + QPointF(0, 4));
    painter.drawText(QRectF(p.x() - 30, p.y() + 4, 60, 16), Qt::AlignHCenter | Qt::AlignTop,
                     Number(x, x_step));
  }
  const double y_step = TickStep(h, r.height() / 30.0);
  for (double y = std::ceil(bounds_.y_min / y_step) * y_step; y <= bounds_.y_max + 1e-9 * y_step;
       y += y_step) {
    const QPointF p = ToWidget(bounds_.x_min, y);
    painter.drawLine(p, p - QPointF(4, 0));
    painter.drawText(QRectF(0, p.y() - 8, kAxisLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                     Number(y, y_step));
  }

  // The cut: the one being dragged, else the panel's.
  QPointF a;
  QPointF b;
  if (dragging_) {
    a = drag_start_;
    b = drag_end_;
  } else {
    const CutLine& line = panel_.line();
    a = ToWidget(line.x0, line.y0);
    b = ToWidget(line.x1, line.y1);
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The panel keeps its line unclipped and a drag may leave the image, so the ends can lie
  // outside; clipping keeps the line off the axis labels.
  painter.setClipRect(r);
  // The wider white stroke under the red one sets the line off from layers of a similar colour.
  painter.setPen(QPen(QColor(255, 255, 255), 4.0));
  painter.drawLine(a, b);
  painter.setPen(QPen(QColor(220, 0, 0), 2.0));
  painter.drawLine(a, b);
  // The start is a filled circle and the end an open one, so the line's direction can be seen.
  painter.setBrush(QColor(220, 0, 0));
  painter.drawEllipse(a, 3.5, 3.5);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(b, 3.5, 3.5);
}

void SectionTopView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || image_.isNull()) return;
  dragging_ = true;
  drag_start_ = drag_end_ = event->position();
  update();
}

void SectionTopView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  drag_end_ = event->position();
  update();
}

void SectionTopView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  // From here paintEvent takes the panel's line again, so a drag too short to count falls back to
  // the line before it.
  dragging_ = false;
  drag_end_ = event->position();
  CutLine line;
  ToLayout(drag_start_, line.x0, line.y0);
  ToLayout(drag_end_, line.x1, line.y1);
  // A click without a drag keeps the line the panel has.
  if (std::hypot(drag_end_.x() - drag_start_.x(), drag_end_.y() - drag_start_.y()) >= 3.0) {
    panel_.SetLine(line);
  }
  update();
}

// ---- section drawing --------------------------------------------------------------------

SectionCanvas::SectionCanvas(SectionPanel& panel) : QWidget(&panel), panel_(panel) {
  setMinimumSize(600, 300);
  // Without tracking, move events come only while a button is held, and hovering would report
  // nothing.
  setMouseTracking(true);
}

// Draws the panel's section at the widget's current size and keeps view_, through which the mouse
// handlers turn pixels into distance and height. It has to run after each recut and resize, since
// paintEvent copies the picture unscaled. Without a section view_ keeps its old layout, which is
// why InPlot asks for the section first.
void SectionCanvas::Redraw() {
  const Section* section = panel_.section();
  if (section == nullptr || width() < 1 || height() < 1) {
    image_ = QImage();
    update();
    return;
  }
  view_ = LayOutSection(*section, panel_.regions(), width(), height(), 0.0);
  const SectionPixels pixels = DrawSectionPixels(*section, panel_.regions(), view_);
  image_ = QImage(pixels.data.data(), pixels.width, pixels.height, pixels.stride,
                  QImage::Format_ARGB32_Premultiplied)
               .copy();  // the pixel buffer goes away with `pixels`
  update();
}

void SectionCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (image_.isNull()) {
    painter.fillRect(rect(), palette().window());
    return;
  }
  painter.drawImage(0, 0, image_);
}

void SectionCanvas::resizeEvent(QResizeEvent*) { Redraw(); }

bool SectionCanvas::InPlot(const QPointF& p) const {
  return panel_.section() != nullptr && p.x() >= view_.plot_left &&
         p.x() <= view_.plot_left + view_.plot_width && p.y() >= view_.plot_top &&
         p.y() <= view_.plot_top + view_.plot_height;
}

void SectionCanvas::mousePressEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  // Only the horizontal place is passed on, so a click at any height in the plot gives the same
  // answer.
  if (event->button() == Qt::LeftButton && InPlot(p)) panel_.ProbeAt(view_.DistanceAt(p.x()));
}

void SectionCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  const bool inside = InPlot(p);
  if (inside) {
    panel_.ShowHover(view_.DistanceAt(p.x()), view_.HeightAt(p.y()));
  } else {
    panel_.ClearHover();
  }
}

// No move event follows once the pointer is outside, so the last hover text would otherwise stay.
void SectionCanvas::leaveEvent(QEvent*) { panel_.ClearHover(); }

// ---- panel ------------------------------------------------------------------------------

SectionPanel::SectionPanel(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Cross-section"));
  top_view_ = new SectionTopView(*this);
  canvas_ = new SectionCanvas(*this);

  auto* boxes = new QGridLayout;
  const char* labels[4] = {"From x", "y", "To x", "y"};
  // The boxes hold x0, y0, x1, y1 in this order, which LineTyped and ShowLineInBoxes rely on. They
  // fill the grid row by row with a label before each: box 3 goes to row 1, column 3.
  for (int i = 0; i < 4; ++i) {
    auto* box = new QDoubleSpinBox(this);
    box->setRange(-1e6, 1e6);
    box->setDecimals(3);
    box->setSuffix(QStringLiteral(" µm"));
    box->setKeyboardTracking(false);  // cut once the number is typed, not per key
    coordinates_[i] = box;
    boxes->addWidget(new QLabel(QLatin1String(labels[i]), this), i / 2, (i % 2) * 2);
    boxes->addWidget(box, i / 2, (i % 2) * 2 + 1);
    // A value set on a box before the button and labels below exist would reach Recut while those
    // pointers are still null.
    connect(box, &QDoubleSpinBox::valueChanged, this, [this] { LineTyped(); });
  }
  save_button_ = new QPushButton(QStringLiteral("Save section as…"), this);
  connect(save_button_, &QPushButton::clicked, this, [this] { SaveClicked(); });
  message_label_ = new QLabel(this);
  message_label_->setWordWrap(true);
  auto* hint = new QLabel(QStringLiteral("Drag a line on the top view, or type its ends."), this);
  hint->setWordWrap(true);

  auto* side = new QVBoxLayout;
  side->addWidget(hint);
  side->addLayout(boxes);
  side->addWidget(save_button_);
  side->addWidget(message_label_);
  side->addStretch(1);

  auto* upper = new QHBoxLayout;
  upper->addWidget(top_view_, 1);
  upper->addLayout(side);

  hover_label_ = new QLabel(this);
  hover_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Keeps room for a line of text while the label is empty, so that hover text coming and going
  // does not resize the canvas, which redraws at each resize.
  hover_label_->setMinimumHeight(hover_label_->fontMetrics().height() + 4);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(upper, 2);
  layout->addWidget(canvas_, 3);
  layout->addWidget(hover_label_);
  probe_view_ = new ProbeView(this);
  probe_view_->setMaximumHeight(8 * probe_view_->fontMetrics().height() + 40);
  layout->addWidget(probe_view_, 1);
  save_button_->setEnabled(false);
}

SectionPanel::~SectionPanel() = default;

void SectionPanel::ShowSnapshot(std::shared_ptr<const StructureSnapshot> snapshot,
                                const QString& absent) {
  // probed_ outlives a null snapshot: the list is cleared now, and the same point is listed again
  // once a step with a structure follows.
  snapshot_ = std::move(snapshot);
  absent_ = absent;
  // The probed point is listed again on the step now shown.
  if (snapshot_ && probed_) {
    probe_view_->Show(ProbeSnapshot(*snapshot_, probed_->first, probed_->second));
  } else {
    probe_view_->Clear();
  }
  if (!snapshot_) {
    // A null image makes the top view show its own notice and refuse new drags; Recut then drops
    // the section and puts up the absent text.
    top_view_->SetImage(QImage(), WindowBounds{});
    Recut();
    return;
  }
  const TopView view = MakeTopView(*snapshot_);
  QImage image;
  if (view.width > 0 && view.height > 0) {
    // QImage only wraps the pixels, which belong to the local view; the copy lets the image
    // outlive it.
    image = QImage(reinterpret_cast<const uchar*>(view.pixels.data()), view.width, view.height,
                   view.width * 4, QImage::Format_RGB32)
                .copy();
  }
  top_view_->SetImage(image, view.bounds);
  const ClippedCut kept = ClipCutLine(snapshot_->grid, line_);
  // A line that is merely clipped by the new window is kept whole, so it can reach its full length
  // again on a larger one. The first snapshot has no line to keep and gets the middle one: bounds
  // from y = 0 to 40 put it at 20.
  if (!has_line_ || kept.fit == CutFit::kOutside || kept.fit == CutFit::kNoLength) {
    const double middle = (view.bounds.y_min + view.bounds.y_max) / 2.0;
    line_ = {view.bounds.x_min, middle, view.bounds.x_max, middle};
    has_line_ = true;
    ShowLineInBoxes();
  }
  Recut();
}

void SectionPanel::SetLine(const CutLine& line) {
  line_ = line;
  has_line_ = true;
  ShowLineInBoxes();
  Recut();
}

// Filling a box emits valueChanged, which calls LineTyped. Without the flag, the first changed box
// would make it cut along a mix of new and old coordinates. The flag also keeps line_ exact, since
// the boxes round to three decimals: 1.23456 is shown as 1.235 but still cut at 1.23456.
void SectionPanel::ShowLineInBoxes() {
  showing_line_ = true;
  const double values[4] = {line_.x0, line_.y0, line_.x1, line_.y1};
  for (int i = 0; i < 4; ++i) coordinates_[i]->setValue(values[i]);
  showing_line_ = false;
}

void SectionPanel::LineTyped() {
  if (showing_line_) return;
  // All four boxes are read, so typing one number also replaces the other three coordinates by
  // their rounded values.
  line_ = {coordinates_[0]->value(), coordinates_[1]->value(), coordinates_[2]->value(),
           coordinates_[3]->value()};
  has_line_ = true;
  Recut();
}

// The one place that sets section_ and regions_. Both are dropped first, so without a snapshot or
// with a line that cannot be cut the views find no section and saving is disabled. Only the
// sampled line is clipped; line_ stays as it was set.
void SectionPanel::Recut() {
  section_.reset();
  regions_.clear();
  QString message = snapshot_ ? QString() : absent_;
  if (snapshot_) {
    const ClippedCut clipped = ClipCutLine(snapshot_->grid, line_);
    message = QString::fromStdString(CutFitMessage(line_, clipped.fit));
    if (clipped.fit == CutFit::kInside || clipped.fit == CutFit::kClipped) {
      section_ = SampleSection(*snapshot_, clipped.line);
      regions_ = AllLayerRegions(*section_);
    }
  }
  message_label_->setText(message);
  save_button_->setEnabled(section_.has_value());
  // The hover text described the old section, so it goes even if the pointer has not moved.
  ClearHover();
  top_view_->update();
  canvas_->Redraw();
}

void SectionPanel::ShowHover(double distance, double height) {
  if (!section_) return;
  hover_label_->setText(QString::fromStdString(DescribeSectionPoint(*section_, distance, height)));
}

void SectionPanel::ClearHover() { hover_label_->clear(); }

void SectionPanel::ProbeAt(double distance) {
  if (!section_ || !snapshot_) return;
  double x = 0.0, y = 0.0;
  PointAt(*section_, distance, x, y);
  // The layout point is kept, not the distance, so ShowSnapshot can probe the same place on
  // another step even after the cut line has moved.
  probed_ = {x, y};
  probe_view_->Show(ProbeSnapshot(*snapshot_, x, y));
}

bool SectionPanel::SaveSection(const std::filesystem::path& chosen) {
  if (!section_) {
    message_label_->setText(QStringLiteral("There is no section to save"));
    return false;
  }
  std::filesystem::path path = chosen;
  std::optional<SectionFormat> format;
  const std::string extension = path.extension().string();
  // The extension includes its dot, so this passes over names with none and names that end in a
  // dot. Case does not matter: "cut.PNG" is parsed as "png".
  if (extension.size() > 1)
    format =
        ParseSectionFormat(QString::fromStdString(extension.substr(1)).toLower().toStdString());
  if (!format) {
    // The suffix is appended, not swapped in, so a dot within the name survives: "cut.v2" becomes
    // "cut.v2.svg".
    path += ".svg";
    format = SectionFormat::kSvg;
  }
  if (!WriteSectionFile(*section_, *format, path)) {
    message_label_->setText(
        QString::fromStdString(fmt::format("Could not write the section {}", path.string())));
    return false;
  }
  message_label_->setText(QString::fromStdString(fmt::format("Saved {}", path.string())));
  return true;
}

void SectionPanel::SaveClicked() {
  std::optional<std::filesystem::path> path;
  if (choose_save_path_) {
    path = choose_save_path_(this);
  } else {
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save section as"), QString(),
        QStringLiteral("SVG drawing (*.svg);;PNG picture (*.png);;PDF document (*.pdf);;"
                       "CSV table (*.csv)"));
    if (!file.isEmpty()) path = std::filesystem::path(file.toStdString());
  }
  // A cancelled choice leaves path empty: nothing is written and the message stays as it was. The
  // result of SaveSection can be ignored here because it puts up its own message either way.
  if (path) SaveSection(*path);
}

}  // namespace vorlen
