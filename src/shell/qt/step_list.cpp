/*
 * Shows the run's steps as a single-selection dock list and reports a row the user picks through
 * StepChosen. SetSteps pushes rows and selection in from outside with the list's signals blocked,
 * so following a run or browsing never echoes back as a choice.
 */
#include "shell/qt/step_list.h"

#include <QListWidget>
#include <QSignalBlocker>

namespace vorlen {

QString StepRow(const QString& picture_name, double seconds) {
  return QStringLiteral("%1  (%2 s)").arg(picture_name).arg(seconds, 0, 'f', 3);
}

StepList::StepList(QWidget* parent) : QDockWidget(QStringLiteral("Steps"), parent) {
  setObjectName(QStringLiteral("steps"));
  setFeatures(QDockWidget::NoDockWidgetFeatures);
  list_ = new QListWidget(this);
  list_->setFocusPolicy(Qt::NoFocus);  // the window keeps the arrow keys for browsing
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Long titles are cut with an ellipsis rather than scrolled sideways.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->setMinimumWidth(240);
  setWidget(list_);
  // Row -1 means no current row, as when the list empties, and is not passed on.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) emit StepChosen(row);
  });
}

void StepList::SetSteps(const QStringList& rows, int current) {
  const QSignalBlocker block(list_);
  bool same = list_->count() == rows.size();
  // Equal rows are left in place, so plain browsing only moves the selection.
  for (int i = 0; same && i < rows.size(); ++i) same = list_->item(i)->text() == rows[i];
  if (!same) {
    list_->clear();
    list_->addItems(rows);
  }
  list_->setCurrentRow(current);
  if (current >= 0) list_->scrollToItem(list_->item(current));
}

}  // namespace vorlen
