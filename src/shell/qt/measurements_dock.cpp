#include "shell/qt/measurements_dock.h"

#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vorlen {
namespace {

QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

}  // namespace

MeasurementsDock::MeasurementsDock(QWidget* parent)
    : QDockWidget(QStringLiteral("Measurements"), parent) {
  setObjectName(QStringLiteral("measurements"));
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 4, 4, 4);
  caption_ = new QLabel(QStringLiteral("No measurements loaded"), body);
  caption_->setWordWrap(true);
  table_ = new QTableWidget(0, 3, body);
  table_->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value (\u00b5m)"),
                                     QStringLiteral("Limit (\u00b5m)")});
  table_->verticalHeader()->hide();
  // The dock is narrow: the limits wrap and the names are cut (whole in their tips) in the
  // room the values leave, rather than running out of sight behind a sideways scroll bar.
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setWordWrap(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setFocusPolicy(Qt::NoFocus);  // the arrows keep browsing the steps
  layout->addWidget(caption_);
  layout->addWidget(table_);
  setWidget(body);
}

void MeasurementsDock::Show(const ProcessFile* process, const StructureSnapshot* snapshot,
                            MessageLog& log, const QString& absent) {
  list_.Show(process, snapshot, log, absent.toStdString());
  table_->setRowCount(0);
  caption_->setText(QString::fromStdString(list_.caption()));
  for (const MeasurementListRow& row : list_.rows()) {
    const int r = table_->rowCount();
    table_->insertRow(r);
    table_->setItem(r, 0, Cell(QString::fromStdString(row.name)));
    table_->item(r, 0)->setToolTip(table_->item(r, 0)->text());
    table_->setItem(r, 1, Cell(QString::fromStdString(row.value)));
    table_->setItem(r, 2, Cell(QString::fromStdString(row.limit)));
    if (row.broken) {
      // The red mark: a swatch before the value, the value in red, the reason as its tip.
      QTableWidgetItem* value = table_->item(r, 1);
      value->setData(Qt::DecorationRole, QColor(Qt::red));
      value->setForeground(Qt::red);
      value->setToolTip(QString::fromStdString(row.reason));
    }
  }
}

}  // namespace vorlen
