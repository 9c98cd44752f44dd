// The window: `vorlen` without arguments, or `vorlen gui`.

#include <cstdio>

#include "base/data_files.h"
#include "base/debug_trace.h"
#include "commands.h"

#if VORLEN_HAVE_GUI
#include <QApplication>
#include <QIcon>

#include "shell/engine_run_system.h"
#include "shell/qt/main_window.h"
#endif

namespace vorlen {

#if VORLEN_HAVE_GUI
int RunGuiCommand(int argc, char** argv) {
  DebugTrace("wWinMain (Thread {})", CurrentThreadId());
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vorlen");
  QApplication::setWindowIcon(QIcon(QString::fromStdString(FindDataFile("vorlen.ico").string())));
  MainWindow window(MakeQtWindowServices());
  // A window that could not be made has shown its message box; that ends the program
  // as a normal close does.
  if (!window.Initialize(CreateEngineRunSystem)) return kExitOk;
  window.show();
  window.setFocus();
  application.exec();
  return kExitOk;
}
#else
int RunGuiCommand(int, char**) {
  std::fputs("vorlen: built without the window (Qt 6 Widgets not found)\n", stderr);
  return kExitSystem;
}
#endif

}  // namespace vorlen
