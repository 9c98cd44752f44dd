// The window: `vorlen` without arguments, or `vorlen gui`.

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/data_files.h"
#include "base/debug_trace.h"
#include "commands.h"

#if VORLEN_HAVE_GUI
#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include "base/exit_codes.h"
#include "base/platform.h"
#include "cli_stop.h"
#include "render/picture_settings.h"
#include "run/history_budget.h"
#include "run_watch.h"
#include "shell/engine_run_system.h"
#include "shell/live_frame_drawer.h"
#include "shell/qt/main_window.h"
#elif VORLEN_HAVE_WIN32_WINDOW
#include "base/exit_codes.h"
#include "base/platform.h"
#include "cli_stop.h"
#include "run/history_budget.h"
#include "shell/win32/main_window.h"
#include "window_report.h"
#endif

namespace vorlen {

#if VORLEN_HAVE_GUI
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Qt ends the process with abort() when its platform cannot start (a display that is
// set but cannot be reached, say): end it with a message and an exit code instead.
QtMessageHandler previous_handler = nullptr;
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler != nullptr) previous_handler(type, context, message);
    return;
  }
  const char* display = std::getenv("DISPLAY");
  std::fprintf(stderr, "vorlen: the window cannot start on display \"%s\": %s\n",
               display != nullptr ? display : "", message.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(kExitSystem);
}

}  // namespace

int RunGuiCommand(int argc, char** argv, const GuiOptions& open) {
  DebugTrace("wWinMain (Thread {})", CurrentThreadId());
  // Without a display Qt would abort the process; say what is missing instead.
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    std::fputs(
        "vorlen: no display for the window (DISPLAY is not set); the commands cells, check "
        "and run need none, see vorlen --help\n",
        stderr);
    return kExitSystem;
  }
  previous_handler = qInstallMessageHandler(OnQtMessage);
  // Ctrl+C or SIGTERM in the terminal closes the window as its Close does (a running step
  // is finished first) and ends with 130; a second one ends at once. Before any thread.
  const bool stop_signals = InstallCliStop();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vorlen");
  QApplication::setWindowIcon(QIcon(QString::fromStdString(FindDataFile("vorlen.ico").string())));
  MainWindow window(MakeQtWindowServices());
  window.SetFrameDrawerFactory(MakeLiveFrameDrawerFactory());
  // A window that could not be made has shown its message box; that ends the program
  // as a normal close does.
  const auto system = [](MessageLog& log, std::string* error) -> std::unique_ptr<RunSystem> {
    std::string reason;
    if (!TestContextInChild(kPictureWidth, &reason)) {
      if (error) *error = "could not create the OpenGL context: " + reason;
      return nullptr;
    }
    return CreateEngineRunSystem(log, error);
  };
  if (!window.Initialize(system)) return kExitOk;
  if (open.history_memory_mb) window.controller().SetHistoryBudget(HistoryBudgetBytes(open.history_memory_mb));
  if (open.measure) window.LoadMeasurements(*open.measure);
  window.show();
  window.setFocus();
  if (open.layout) {
    // Once the event loop runs, so the window is on the screen while the run goes.
    QTimer::singleShot(0, &window, [&window, &open] { window.OpenOnStart(*open.layout, open.process); });
  }
  {
    // The signal's thread only hands the close to the window's thread.
    std::optional<SignalStopper> stopper;
    if (stop_signals) {
      stopper.emplace([&window] {
        QMetaObject::invokeMethod(&window, [&window] { window.close(); }, Qt::QueuedConnection);
      });
    }
    application.exec();
  }
  return StopSignalCount() > 0 ? kExitStopped : kExitOk;
}
#elif VORLEN_HAVE_WIN32_WINDOW
int RunGuiCommand(int, char**, const GuiOptions& open) {
  // Ctrl+C, Ctrl+Break or closing the console closes the window as its Close does and
  // ends with 130; a second one ends at once. Before any thread.
  const bool stop_signals = InstallCliStop();
  Win32WindowOptions options;
  options.close_on_stop_signal = stop_signals;
  options.layout = open.layout;
  options.process = open.process;
  options.measure = open.measure;
  if (open.history_memory_mb) options.history_budget = HistoryBudgetBytes(open.history_memory_mb);
  options.write_report = WriteWindowReport;
  const int code = RunWin32Window(options);
  return code == kExitOk && StopSignalCount() > 0 ? kExitStopped : code;
}
#else
int RunGuiCommand(int, char**, const GuiOptions&) {
  std::fputs("vorlen: built without the window (Qt 6 Widgets not found)\n", stderr);
  return kExitSystem;
}
#endif

}  // namespace vorlen
