#include "shell/qt/measurements_dock.h"

#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "measure/measurement_reader.h"
#include "measure/measurement_table.h"

namespace vorlen {
namespace {

QString Number(double value) { return QString::fromStdString(FormatMeasureValue(value)); }

QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

}  // namespace

QString LimitText(const Measurement& m) {
  if (m.min && m.max) return QStringLiteral("%1 to %2").arg(Number(*m.min), Number(*m.max));
  if (m.min) return QStringLiteral("at least %1").arg(Number(*m.min));
  if (m.max) return QStringLiteral("at most %1").arg(Number(*m.max));
  return {};
}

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
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setFocusPolicy(Qt::NoFocus);  // the arrows keep browsing the steps
  layout->addWidget(caption_);
  layout->addWidget(table_);
  setWidget(body);
}

void MeasurementsDock::SetFile(const std::filesystem::path& file) {
  file_ = file;
  read_for_.reset();
  measurements_.clear();
  faulty_ = false;
}

void MeasurementsDock::Show(const ProcessFile* process, const StructureSnapshot* snapshot,
                            MessageLog& log, const QString& absent) {
  table_->setRowCount(0);
  if (!file_) {
    caption_->setText(QStringLiteral("No measurements loaded"));
    return;
  }
  if (process != nullptr && !(read_for_ && *read_for_ == *process)) {
    read_for_ = *process;
    faulty_ = ReadMeasurementFileReported(measurements_, *file_, *process, log) != 0;
  }
  if (faulty_) {
    caption_->setText(QStringLiteral("The measurement file has faults (see the messages)"));
    return;
  }
  if (process == nullptr || snapshot == nullptr) {
    caption_->setText(snapshot == nullptr && !absent.isEmpty() ? absent
                                                               : QStringLiteral("Run a process to measure it"));
    return;
  }
  caption_->setText(QStringLiteral("Step %1: %2")
                        .arg(snapshot->step_number)
                        .arg(QString::fromStdString(snapshot->title)));
  const auto step_count = static_cast<std::int32_t>(process->steps.size());
  for (const Measurement& m : measurements_) {
    if (!m.steps.Wants(snapshot->step_number, step_count)) continue;
    const MeasurementRow row = MeasureRow(m, *snapshot);
    const int r = table_->rowCount();
    table_->insertRow(r);
    table_->setItem(r, 0, Cell(QString::fromStdString(m.name)));
    table_->setItem(r, 1, Cell(row.value ? Number(*row.value) : QStringLiteral("none")));
    table_->setItem(r, 2, Cell(LimitText(m)));
    if (row.Broken()) {
      // The red mark: a swatch before the value, the value in red, the reason as its tip.
      QTableWidgetItem* value = table_->item(r, 1);
      value->setData(Qt::DecorationRole, QColor(Qt::red));
      value->setForeground(Qt::red);
      value->setToolTip(row.result == MeasureResult::kLow ? QStringLiteral("below the minimum")
                                                          : QStringLiteral("above the maximum"));
    }
  }
  table_->resizeColumnsToContents();
}

}  // namespace vorlen
