#pragma once
// The cross-section panel: a top view of the browsed step on which the user drags the cut
// line (or types its two ends), the section of that step drawn as the files are, the
// place under the pointer with each layer's thickness there, and "Save section as…".
// It shows whatever snapshot it is handed; the window hands it the browsed step.

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "engine/structure_snapshot.h"
#include "section/cut_line.h"
#include "section/layer_regions.h"
#include "section/section.h"
#include "section/section_drawing.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace vorlen {

class ProbeView;
class SectionPanel;

// The top view with the window's coordinates on its axes; a drag sets the cut line.
class SectionTopView : public QWidget {
  Q_OBJECT
 public:
  explicit SectionTopView(SectionPanel& panel);
  void SetImage(const QImage& image, const WindowBounds& bounds);
  // Layout micrometres at a widget point and back (the image keeps the window's aspect).
  QPointF ToWidget(double x, double y) const;
  void ToLayout(const QPointF& point, double& x, double& y) const;
  QRectF ImageRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  SectionPanel& panel_;
  QImage image_;
  WindowBounds bounds_;
  bool dragging_ = false;
  QPointF drag_start_;
  QPointF drag_end_;
};

// The section drawing at the widget's size; the pointer reports what lies under it.
class SectionCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit SectionCanvas(SectionPanel& panel);
  void Redraw();
  const SectionView& view() const { return view_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool InPlot(const QPointF& p) const;
  SectionPanel& panel_;
  QImage image_;
  SectionView view_;
};

class SectionPanel : public QWidget {
  Q_OBJECT
 public:
  explicit SectionPanel(QWidget* parent = nullptr);
  ~SectionPanel() override;

  // The step to cut; null clears the panel. The cut line stays as it is while it still
  // crosses the new step's window, else it becomes the window's horizontal middle line.
  // absent: what the panel says when snapshot is null (a step whose structure is not kept).
  void ShowSnapshot(std::shared_ptr<const StructureSnapshot> snapshot, const QString& absent = {});
  // Sets the cut line (layout micrometres) as if typed, and cuts the current step.
  void SetLine(const CutLine& line);

  // Answers the "Save section as…" dialog; nullopt on cancel. Tests replace it.
  using SavePathChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;
  void SetSavePathChooser(SavePathChooser chooser) { choose_save_path_ = std::move(chooser); }
  // Writes the current section, in the format of the file's extension (.svg, .png, .pdf,
  // .csv; another one gets ".svg" appended). False with a message when nothing is shown
  // or the file cannot be written.
  bool SaveSection(const std::filesystem::path& path);

  const CutLine& line() const { return line_; }
  // The section shown; null when there is no step or the line does not cut the window.
  const Section* section() const { return section_ ? &*section_ : nullptr; }
  const std::vector<std::vector<LayerRegion>>& regions() const { return regions_; }
  const StructureSnapshot* snapshot() const { return snapshot_.get(); }
  SectionTopView* top_view() const { return top_view_; }
  SectionCanvas* canvas() const { return canvas_; }
  QLabel* hover_label() const { return hover_label_; }
  QLabel* message_label() const { return message_label_; }
  QDoubleSpinBox* coordinate(int index) const { return coordinates_[index]; }
  QPushButton* save_button() const { return save_button_; }
  // The probe: the layers at the point of the cut last clicked, on the step shown.
  ProbeView* probe_view() const { return probe_view_; }

  // From the child views.
  void ShowHover(double distance, double height);
  void ClearHover();
  // Lists the layers at `distance` along the cut (a click on the drawing).
  void ProbeAt(double distance);

 private:
  void Recut();
  void ShowLineInBoxes();
  void LineTyped();
  void SaveClicked();

  std::shared_ptr<const StructureSnapshot> snapshot_;
  QString absent_;  // the message without a structure
  CutLine line_;
  bool has_line_ = false;
  std::optional<Section> section_;
  std::vector<std::vector<LayerRegion>> regions_;
  SectionTopView* top_view_ = nullptr;
  SectionCanvas* canvas_ = nullptr;
  QLabel* hover_label_ = nullptr;
  QLabel* message_label_ = nullptr;
  QDoubleSpinBox* coordinates_[4] = {};
  QPushButton* save_button_ = nullptr;
  ProbeView* probe_view_ = nullptr;
  std::optional<std::pair<double, double>> probed_;  // layout point of the last probe
  bool showing_line_ = false;  // the boxes are being filled, not typed into
  SavePathChooser choose_save_path_;
};

}  // namespace vorlen
