#pragma once
// The probe's answer: the layers at a clicked point as text that can be selected and
// copied, with a button that copies all of it.

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace vorlen {

struct StructureProbe;

class ProbeView : public QWidget {
  Q_OBJECT
 public:
  explicit ProbeView(QWidget* parent = nullptr);

  void Show(const StructureProbe& probe);
  void Clear();
  QString text() const;
  QPlainTextEdit* text_box() const { return text_; }
  QPushButton* copy_button() const { return copy_; }

 private:
  QPlainTextEdit* text_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace vorlen
