// The window's sweeps on the offscreen platform with the real engine (no pictures): the
// dialog's --vary texts, a sweep of the last run into a folder beside its process file, the
// results window with its table and plots, and a variant opened as a run.

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QtTest/QtTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/engine_run_system.h"
#include "shell/qt/main_window.h"
#include "shell/qt/scripted_services.h"
#include "shell/qt/sweep_dialog.h"
#include "support/gds_writer.h"

namespace vorlen {

using testing::Script;
using testing::ScriptedServices;

// The step names are what a sweep refers to: "back.depth" is the -depth of the etch named back.
// Thickness and depth are in nanometres here, while the measurements are in micrometres.
const char kProcess[] =
    "settings -version 4 -N 200\n"
    "location -x 0 -y 0 -dx 12 -dy 6\n"
    "gds -cell TOP\n"
    "deposition -name film -type ox -thickness 500 -sc 1.0 -color 200 0 0 100\n"
    "photo -name line -mask_id 1 -type 1 -res 0.2 -taper 88 -thickness 1000\n"
    "etch -name back -targets ox -depth 300 -iso 0\n"
    "strip -name line_strip\n";

class SweepWindowTest : public QObject {
  Q_OBJECT

 private:
  // The services hold a reference to this script, so it is declared before the window and outlives
  // it.
  Script script;
  std::unique_ptr<MainWindow> window;
  std::filesystem::path dir;

 private slots:
  void init() {
    dir = std::filesystem::temp_directory_path() / ("vorlen_sweep_window_" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left, since old sweep folders would
    // satisfy the checks for results.csv.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    testing::GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("TOP");
    w.Rectangle(1, 4000, -1000, 7000, 7000);
    w.EndStructure();
    w.EndLibrary();
    w.WriteFile(dir / "layout.gds");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the window reads it.
    std::ofstream(dir / "process.txt") << kProcess;
    // Step 2 comes before the etch, so the value depends on the film's thickness alone and not on
    // the swept depth.
    std::ofstream(dir / "m.txt") << "thickness -name film_t -layer film -at 2,3 -steps 2 -max 0.45\n";
    script = Script{};
    window = std::make_unique<MainWindow>(std::make_unique<ScriptedServices>(script));
    QVERIFY(window->Initialize(
        [](MessageLog&, std::string*) {
          return CreateHeadlessRunSystem(ColorTable{});  // the process names no colour
        }));
  }
  void cleanup() {
    // The window goes first, so nothing of it is still using the folder when that is removed.
    window.reset();
    std::filesystem::remove_all(dir);
  }

  // Blanks around an argument are dropped, rows left empty add nothing, and a range such as
  // 100:300:3 is passed on as typed rather than expanded.
  void TheDialogGivesOneVaryPerFilledRow() {
    SweepDialog dialog;
    dialog.argument(0)->setText(" back.depth ");
    dialog.values(0)->setText("100:300:3");
    QCOMPARE(dialog.Vary(), (std::vector<std::string>{"back.depth=100:300:3"}));
    dialog.argument(1)->setText("film.thickness");
    dialog.values(1)->setText("400,600");
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    QCOMPARE(dialog.Vary(), (std::vector<std::string>{"back.depth=100:300:3", "film.thickness=400,600"}));
  }

  void NothingToSweepBeforeARun() {
    // The direct call only returns false. The single box counted below comes from the menu action.
    QVERIFY(!window->StartSweep({"back.depth=1,2"}));
    window->sweep_action()->trigger();
    QCOMPARE(script.boxes.size(), std::size_t{1});
  }

  void SweepsTheLastRunAndOpensAVariantAsARun() {
    window->OpenOnStart(dir / "layout.gds", dir / "process.txt");
    QVERIFY(QTest::qWaitFor([&] { return !window->controller().running(); }, 20000));
    window->LoadMeasurements(dir / "m.txt");
    // Two values each give 2 x 2 = 4 variants, with the first argument changing slowest: 400/100,
    // 400/300, 500/100, 500/300. Rows 2 and 3 have the 0.5 um film and break the limit of 0.45.
    QVERIFY(window->StartSweep({"film.thickness=400,500", "back.depth=100,300"}));
    QVERIFY(!window->sweep_action()->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return window->sweep_results() != nullptr; }, 30000));
    QVERIFY(window->sweep_action()->isEnabled());
    SweepResults* results = window->sweep_results();
    QCOMPARE(results->table()->rowCount(), 4);
    QCOMPARE(results->table()->horizontalHeaderItem(3)->text(), QStringLiteral("film_t_um"));
    QCOMPARE(results->table()->item(2, 4)->text(), QStringLiteral("high"));  // 0.5 > 0.45
    QCOMPARE(results->plots()->count(), 2);  // the line plot and the heat map
    QVERIFY(!results->plot()->pixmap().isNull());
    // The folder is named after the process file, "process.txt" giving "process sweep", and stands
    // beside it.
    QVERIFY(std::filesystem::exists(dir / "process sweep" / "results.csv"));
    QVERIFY(window->panel()->toPlainText().contains("ERROR: 2 of 4 variants break a limit"));

    // Rows count from 0 and variant folders from 1, so row 3 opens "004". That run becomes the
    // last one, which is why the second sweep lands inside its folder.
    results->OpenRow(3);
    QVERIFY(QTest::qWaitFor([&] { return !window->controller().running(); }, 20000));
    QCOMPARE(window->status_part(3)->text(),
             QString::fromStdString((dir / "process sweep" / "004" / "process.txt").string()));
    // A second sweep goes into a folder of its own.
    QVERIFY(QTest::qWaitFor([&] { return window->StartSweep({"back.depth=100,200"}); }, 5000));
    // The results window of the first sweep still exists, so waiting for sweep_results() would
    // return at once; sweeping() tells when this one is done.
    QVERIFY(QTest::qWaitFor([&] { return !window->sweeping(); }, 30000));
    QVERIFY(std::filesystem::exists(dir / "process sweep" / "004" / "process sweep" / "results.csv"));
  }

  // The sweep reads the process file and its variants with the window's own colour table,
  // the one its runs read with: a colour named there only is found.
  void SweepsWithTheColourTableOfTheWindowsRuns() {
    std::string text = kProcess;
    const std::string given = "-color 200 0 0 100";
    // If kProcess no longer held this colour text, find would give npos and replace would throw,
    // so the test cannot go on with an unchanged process.
    text.replace(text.find(given), given.size(), "-scolor wine_red");
    std::ofstream(dir / "named.txt") << text;
    // The window from init has an empty colour table, so a new one replaces it, initialized with a
    // table that knows wine_red.
    window = std::make_unique<MainWindow>(std::make_unique<ScriptedServices>(script));
    QVERIFY(window->Initialize([](MessageLog&, std::string*) {
      return CreateHeadlessRunSystem(ColorTable{{{"wine_red", 128, 0, 32}}});
    }));
    window->OpenOnStart(dir / "layout.gds", dir / "named.txt");
    QVERIFY(QTest::qWaitFor([&] { return !window->controller().running(); }, 20000));
    QVERIFY(window->StartSweep({"back.depth=100,300"}));
    QVERIFY(QTest::qWaitFor([&] { return !window->sweeping(); }, 30000));
    QVERIFY2(!window->panel()->toPlainText().contains("Color name is not a recognized"),
             qPrintable(window->panel()->toPlainText()));
    // The missing message alone would also fit a sweep that never ran; the results file shows that
    // it did.
    QVERIFY(std::filesystem::exists(dir / "named sweep" / "results.csv"));
  }
};

}  // namespace vorlen

QTEST_MAIN(vorlen::SweepWindowTest)
#include "sweep_window_test.moc"
