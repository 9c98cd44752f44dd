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
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/exit_codes.h"
#include "base/new_folder.h"
#include "base/platform.h"
#include "cli_stop.h"
#include "measure/measurement_observer.h"
#include "report/report_observer.h"
#include "report_output.h"
#include "run/history_budget.h"
#include "shell/run_controller.h"
#include "shell/win32/main_window.h"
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
namespace {

// Open report: the page of the window's last run, from the steps its history keeps, with
// the browsed step in 3-D, into a new folder under the temporary one.
std::optional<std::filesystem::path> WriteWindowReport(
    const RunController& controller, const std::optional<std::filesystem::path>& measurements,
    MessageLog& log) {
  const RunHistory& history = controller.history();
  const auto& snapshots = history.snapshots();
  if (!history.has_inputs() || controller.step_images().empty() || snapshots.empty() ||
      controller.stack() == nullptr) {
    log.AddLine("No run to report: run a process first");
    return std::nullopt;
  }
  const ProcessFile& process = history.process();
  ExportSteps shown;
  shown.all = false;
  shown.numbers = {controller.current_image() + 1};
  ReportObserver report(shown, {});
  std::optional<MeasurementObserver> measured;
  if (measurements) {
    measured.emplace(*measurements, log);
    if (!measured->Read(process, log)) return std::nullopt;
  }
  const std::size_t step_count = std::min(controller.step_images().size(), process.steps.size());
  for (std::size_t i = 0; i < step_count; ++i) {
    // Kept steps may have their arrays packed: each is read whole through Shared.
    const auto step = history.Shared(static_cast<std::int32_t>(i) + 1);
    if (step) {
      report.StepDone(*step, process.steps[i]);
      if (measured) measured->StepDone(*step, process.steps[i]);
      continue;
    }
    // A step whose structure the history's budget let go of is listed with its picture,
    // without 3-D view or measurements.
    StructureSnapshot listed;
    listed.step_number = static_cast<std::int32_t>(i) + 1;
    listed.title = process.steps[i].title;
    report.StepDone(listed, process.steps[i]);
  }
  report.RunEnded(true);
  ReportInputs inputs;
  inputs.layout = controller.gds_path();
  inputs.process_path = controller.process_path();
  inputs.process = &process;
  inputs.grid = &controller.stack()->grid;
  inputs.report = &report;
  inputs.images = &controller.settled_images();  // every PNG there
  inputs.seconds = &controller.step_seconds();
  if (measured) inputs.measurements = measured->recorder();
  std::error_code ec;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (ec) {
    log.AddLine(fmt::format("ERROR: no temporary folder for the report: {}", ec.message()));
    return std::nullopt;
  }
  const std::filesystem::path wanted =
      temporary / ("Vorlen " + controller.process_path().stem().string() + " report");
  const std::optional<std::filesystem::path> folder = MakeOutputFolder(std::nullopt, wanted);
  if (!folder) {
    log.AddLine(fmt::format("ERROR: Could not create output folder \"{}\"", wanted.string()));
    return std::nullopt;
  }
  if (!SaveReport(inputs, *folder, false, log)) return std::nullopt;
  return *folder / "index.html";
}

}  // namespace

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
