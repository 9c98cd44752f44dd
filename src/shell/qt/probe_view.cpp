/*
 * Shows a probe's answer as read-only fixed-width text, with a button that puts all of it on the
 * clipboard. Show and Clear change the button's state along with the text, so a caller needs no
 * separate step for it.
 */
#include "shell/qt/probe_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "measure/probe.h"

namespace vorlen {

ProbeView::ProbeView(QWidget* parent) : QWidget(parent) {
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setPlaceholderText(QStringLiteral("Click the structure to list the layers there"));
  text_->setFocusPolicy(Qt::ClickFocus);
  // A tab stop is twelve digit widths of the font set above, so the font has to be set before this
  // line measures it.
  text_->setTabStopDistance(12 * text_->fontMetrics().horizontalAdvance(QLatin1Char('0')));
  copy_ = new QPushButton(QStringLiteral("Copy"), this);
  copy_->setEnabled(false);
  copy_->setFocusPolicy(Qt::NoFocus);
  connect(copy_, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(text_->toPlainText()); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(copy_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(text_);
  layout->addLayout(buttons);
}

void ProbeView::Show(const StructureProbe& probe) {
  text_->setPlainText(QString::fromStdString(ProbeText(probe)));
  copy_->setEnabled(true);
}

void ProbeView::Clear() {
  text_->clear();
  copy_->setEnabled(false);
}

QString ProbeView::text() const { return text_->toPlainText(); }

}  // namespace vorlen
