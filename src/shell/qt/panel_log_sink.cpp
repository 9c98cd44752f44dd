/*
 * Runs the panel edits behind Append and Clear on the thread that owns the panel, whichever thread
 * logs: both hand a lambda to OnPanelThread, which returns only after it has run, so the lambda
 * may capture locals by reference.
 */
#include "shell/qt/panel_log_sink.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QThread>

namespace vorlen {

void PanelLogSink::OnPanelThread(const std::function<void(QPlainTextEdit&)>& action) {
  QPlainTextEdit* panel = panel_.data();
  if (panel == nullptr) return;
  // A blocking queued call from the panel's own thread would deadlock, so that case runs directly.
  if (QThread::currentThread() == panel->thread()) {
    action(*panel);
    return;
  }
  // The window's thread never waits for a worker, so this call is always served.
  QMetaObject::invokeMethod(
      panel, [panel, &action] { action(*panel); }, Qt::BlockingQueuedConnection);
}

void PanelLogSink::Append(std::string_view line) {
  const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  OnPanelThread([&text](QPlainTextEdit& panel) {
    panel.appendPlainText(text);
    QScrollBar* bar = panel.verticalScrollBar();
    bar->setValue(bar->maximum());
  });
}

void PanelLogSink::Clear() {
  OnPanelThread([](QPlainTextEdit& panel) { panel.clear(); });
}

}  // namespace vorlen
