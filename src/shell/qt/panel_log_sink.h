#pragma once
// The message panel as a log sink. Lines from the window's thread are appended at once;
// lines from a worker are handed to the window's thread with a blocking queued call, so
// they appear in order and while the step still computes.

#include <functional>

#include <QPointer>
#include <QPlainTextEdit>

#include "base/message_log.h"

namespace vorlen {

class PanelLogSink : public LogSink {
 public:
  explicit PanelLogSink(QPlainTextEdit* panel = nullptr) : panel_(panel) {}
  // Main thread, before any line is written. Lines without a panel are dropped.
  void SetPanel(QPlainTextEdit* panel) { panel_ = panel; }
  // Appends the line as its own paragraph (UTF-8; bytes that are not are shown as the
  // replacement character) and scrolls to it.
  void Append(std::string_view line) override;
  void Clear() override;

 private:
  void OnPanelThread(const std::function<void(QPlainTextEdit&)>& action);
  QPointer<QPlainTextEdit> panel_;
};

}  // namespace vorlen
