#pragma once
// The dock beside the render area that lists the steps of the run (number, title, time
// taken). Choosing one shows it; the list follows browsing and re-runs.

#include <QDockWidget>
#include <QStringList>

class QListWidget;

namespace vorlen {

class StepList : public QDockWidget {
  Q_OBJECT
 public:
  explicit StepList(QWidget* parent = nullptr);

  // Rows in picture order and the one shown (-1: none). Choosing a row programmatically
  // sends no StepChosen.
  void SetSteps(const QStringList& rows, int current);
  QListWidget* list() const { return list_; }

 signals:
  void StepChosen(int index);

 private:
  QListWidget* list_ = nullptr;
};

// One row: the picture's name ("001 Substrate") and the time the step took.
QString StepRow(const QString& picture_name, double seconds);

}  // namespace vorlen
