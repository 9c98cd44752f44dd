// The window on the offscreen platform with scripted dialogs and a fake system whose
// steps can be held on their worker thread, so that Stop, Close and the menus are
// exercised while a step really runs.

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QtTest/QtTest>

#include <fstream>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/version.h"
#include "shell/qt/main_window.h"
#include "shell/qt/scripted_services.h"
#include "shell/qt/render_area.h"
#include "shell/qt/watch_action.h"
#include "shell/qt/section_hook.h"
#include "shell/qt/section_panel.h"
#include "shell/window_layout.h"
#include "support/run_cli.h"
#include "support/structure_picture_system.h"

namespace vorlen {
namespace {

using testing::Script;
using testing::ScriptedServices;

// Steps whose title is in `held` wait on their worker until Release().
class GatedSystem : public RunSystem {
 public:
  // The step titles each process path yields. The files themselves are not read here, so a test
  // "edits" a process by changing its entry, and the next BuildStack sees the change.
  std::map<std::filesystem::path, std::vector<std::string>> processes;
  // A path listed here makes ReadGds fail with that code; other paths load.
  std::map<std::filesystem::path, int> gds_codes;
  // Compared with each step's title on the worker without the mutex, so the tests set it before
  // they start the run.
  std::string held;
  std::string failing;
  int chatty_lines = 0;  // extra lines every step writes from its worker
  // Atomic because the window's thread polls it while the worker sets it.
  std::atomic<bool> waiting{false};

  // Call it only once `waiting` is true. A held step closes the gate as it arrives, so a release
  // that comes before it is lost and the step still waits.
  void Release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // On a listed code the database is left untouched; otherwise it gets one empty cell, which is
  // enough for the window to count a layout as loaded.
  int ReadGds(const std::filesystem::path& path, GdsDatabase& database, MessageLog&) override {
    if (gds_codes.count(path)) return gds_codes[path];
    database.cells.push_back(std::make_unique<GdsCell>());
    return 0;
  }
  // The path has to match a key of `processes` exactly. The titles are copied into a new stack, so
  // changing the map during a run leaves that run's steps as they were.
  std::unique_ptr<LayerStack> BuildStack(const std::filesystem::path& path, const GdsDatabase&,
                                         MessageLog& log) override {
    if (!processes.count(path)) {
      log.AddLine("ERROR: no such process");
      throw SetupError("no such process");
    }
    auto stack = std::make_unique<LayerStack>();
    for (const auto& title : processes[path]) {
      ProcessStep step;
      step.title = title;
      stack->process.steps.push_back(step);
    }
    return stack;
  }
  // The line is logged before the gate, so a test can find it on the panel while the step is held.
  // A failure is thrown after the gate, so one step can be both held and failing.
  void ExecuteStep(LayerStack&, const ProcessStep& step, MessageLog& log) override {
    log.AddLine(fmt::format("Executing {} ...", step.title));
    for (int i = 0; i < chatty_lines; ++i) log.AddLine(fmt::format("worker line {}", i));
    if (step.title == held) {
      std::unique_lock lock(mutex_);
      // Closed under the same lock that the wait gives up. Release() needs that lock, so once a
      // test has seen `waiting` it cannot open the gate before this line has shut it. Closing here
      // also makes the gate work again in a later run.
      open_ = false;
      waiting = true;
      changed_.wait(lock, [&] { return open_; });
      waiting = false;
    }
    if (step.title == failing) throw std::runtime_error("out of memory");
  }
  StepImage Capture(const ProcessFile&, const StructureSnapshot&, const ProcessStep& step,
                    std::int32_t counter) override {
    // 4 x 2 pixels of pure red (blue, green, red, alpha).
    StepImage image;
    image.width = 4;
    image.height = 2;
    for (int i = 0; i < 8; ++i) image.pixels.insert(image.pixels.end(), {0, 0, 255, 255});
    // The counter is padded to three digits: counter 2 with "oxide deposition" gives "002 oxide
    // deposition". The tests expect this name as the window's caption.
    image.name = fmt::format("{:03d} {}", counter, step.title);
    return image;
  }
  void ReleaseStack(LayerStack&) override {}

 private:
  // Guards open_, which the worker and the releasing thread share.
  std::mutex mutex_;
  std::condition_variable changed_;
  // Starts open; only the arrival of a held step closes it.
  bool open_ = true;
};

}  // namespace

// QtTest runs each private slot below as a test of its own, with init() before it and cleanup()
// after it, so every test gets a new window and a new fake system. The helpers above the slots are
// not run as tests.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // The window's services work on this object itself: tests add dialog answers after the window is
  // built and read the boxes and quits back from it. It is declared before the window so that it
  // is destroyed after it.
  Script script;
  // Not owned. The window takes the system over in init(), so this pointer is good only as long as
  // that window lives; tests that destroy the window set it to null.
  GatedSystem* system = nullptr;
  std::unique_ptr<MainWindow> window;

  // The dialog's answer has to be queued first, because triggering the item opens the scripted
  // dialog. Loading is done when this returns: callers check the status bar straight away.
  void Load(const char* gds = "chip.gds") {
    script.files.push_back(std::filesystem::path(gds));
    window->action(MenuItem::kLoadGdsii)->trigger();
  }
  // Returns while the run is still going; follow it with WaitForRunEnd() or WaitForHeldStep().
  void StartRun(const char* process) {
    script.files.push_back(std::filesystem::path(process));
    window->action(MenuItem::kRunProcess)->trigger();
  }
  // The window's events are processed while waiting, as its thread would.
  bool WaitForRunEnd() {
    // Returns false after 10 seconds. A plain blocking wait would not do here: the worker's log
    // lines wait for this thread, so its events have to go on being handled.
    return QTest::qWaitFor([&] { return !window->controller().running(); }, 10000);
  }
  // Once this is true the worker is inside the named step, and Release() will let it go on.
  bool WaitForHeldStep() {
    return QTest::qWaitFor([&] { return system->waiting.load(); }, 10000);
  }
  // A folder with the five-step process and a layout, for the watch: the folder and the
  // two files.
  std::tuple<std::filesystem::path, std::filesystem::path, std::filesystem::path> WatchedFiles(
      const std::string& name) {
    // The process id keeps test programs running at the same time out of each other's folders;
    // whatever an earlier run left under the name is removed first.
    const auto dir = std::filesystem::temp_directory_path() / (name + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto process = dir / "five.txt";
    const auto layout = dir / "chip.gds";
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // watch can start. Its content has no meaning to the fake system; only the change of the file
    // matters.
    std::ofstream(process) << "first\n";
    std::ofstream(layout) << "layout\n";
    // BuildStack looks up the full path, so the titles from init() are copied to that key.
    system->processes[process] = system->processes["five.txt"];
    return {dir, process, layout};
  }
  QString PanelText() const { return window->panel()->toPlainText(); }
  // Enabled flags in the bar's order: Save images, Run Process, Stop, Load GDSII, About.
  QString Menus() const {
    // One digit per item, 1 for enabled: "01011" means that Run Process, Load GDSII and About are
    // available. The cast relies on MenuItem numbering these five from 0 in this order.
    QString flags;
    for (int i = 0; i < 5; ++i) {
      flags += window->action(static_cast<MenuItem>(i))->isEnabled() ? '1' : '0';
    }
    return flags;
  }

 private slots:
  void init() {
    // Assigned in place, since the services refer to this object. No window exists at this point
    // that could be using the old contents.
    script = Script{};
    auto fake = std::make_unique<GatedSystem>();
    // Taken before the unique_ptr is moved away below.
    system = fake.get();
    system->processes["five.txt"] = {"Substrate", "oxide deposition", "resist coating",
                                     "poly etch", "Strip"};
    system->processes["three.txt"] = {"Substrate", "nitride deposition", "Strip"};
    system->processes["one.txt"] = {"Substrate"};
    window = std::make_unique<MainWindow>(std::make_unique<ScriptedServices>(script));
    // The shared holder keeps the lambda copyable, which a captured unique_ptr would not, and lets
    // its const call operator still move the system out. The factory can hand the system over only
    // once.
    auto holder = std::make_shared<std::unique_ptr<GatedSystem>>(std::move(fake));
    QVERIFY(window->Initialize([holder](MessageLog&, std::string*) -> std::unique_ptr<RunSystem> {
      return std::move(*holder);
    }));
    window->show();
    window->setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }

  void cleanup() {
    // A test that fails early may leave its step held. The window's destruction waits for the
    // worker, so without this release the reset below would never return. Tests that have already
    // dropped the window or the system skip it.
    if (window && system && window->controller().running()) {
      system->Release();
      QVERIFY(WaitForRunEnd());
    }
    window.reset();
  }

  void StartsWithItsPartsInPlace() {
    QCOMPARE(window->windowTitle(), QString("Vorlen"));
    QVERIFY(window->minimumSize() == window->maximumSize());  // no resizing
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const WindowGeometry expected = MainWindowGeometry(screen.width(), screen.height());
    QCOMPARE(window->size(), QSize(expected.width, expected.height));
    QCOMPARE(window->pos(), QPoint(screen.x() + expected.x, screen.y() + expected.y));
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    const QList<QAction*> bar = window->menuBar()->actions();
    QStringList texts;
    for (QAction* a : bar) texts << a->text();
    QCOMPARE(texts, (QStringList{"&Save images", QString::fromUtf8("&Export…"), "&Run Process",
                                 "&Stop", "&Load GDSII", "&About", "&Cross-section", "&Watch",
                                 "&File"}));
    // With nothing loaded, only Load GDSII and About are available.
    QCOMPARE(Menus(), QString("00011"));
    QCOMPARE(window->status_part(0)->text(), QString("GDS file:"));
    QCOMPARE(window->status_part(1)->text(), QString("Not loaded"));
    QCOMPARE(window->status_part(2)->text(), QString("Process file:"));
    QCOMPARE(window->status_part(3)->text(), QString("Not loaded"));
    // No part cuts its caption ("Process file:" lost its colon in an 80-pixel part).
    for (int i = 0; i < 3; ++i) {
      QLabel* part = window->status_part(i);
      QVERIFY2(part->width() >= part->fontMetrics().horizontalAdvance(part->text()),
               qPrintable(part->text()));
    }
    QCOMPARE(PanelText(),
             QString("Select menu \"Load GDS\" to load a GDSII database and then menu \"Run "
                     "Process\" to select and run a process file"));
    QVERIFY(window->panel()->isReadOnly());
    const QFontMetrics metrics(window->panel()->font());
    QCOMPARE(metrics.horizontalAdvance("iiii"), metrics.horizontalAdvance("WWWW"));  // monospace
    QCOMPARE(window->panel()->palette().color(QPalette::Base), QColor(Qt::white));

    // The render area takes the upper 60 % of the client below the menu bar.
    const int client = window->centralWidget()->height() + window->statusBar()->height();
    QCOMPARE(window->render_area()->geometry().top(), 0);
    // The cast cuts the fraction off: a client height of 601 gives 360.6 and so 360 pixels. The
    // panel then has to start at exactly that height, with no gap or overlap.
    QCOMPARE(window->render_area()->height(), static_cast<int>(static_cast<float>(client) * 0.6f));
    QCOMPARE(window->panel()->geometry().top(), window->render_area()->height());
    // QRect::bottom() is the last row inside the rectangle, hence the 1 added to compare it with a
    // height.
    QCOMPARE(window->panel()->geometry().bottom() + 1, window->centralWidget()->height());

    window->action(MenuItem::kAbout)->trigger();
    // The scripted services record a message box as title and text instead of showing it, so the
    // trigger returns at once.
    QCOMPARE(script.boxes.size(), size_t{1});
    QCOMPARE(script.boxes[0].first, QString("Vorlen ") + kVorlenVersion);
    QCOMPARE(script.boxes[0].second,
             QString("Vorlen: software to render semicon process cross sections \n\nFor process "
                     "file version 4"));
  }

  void MenusFollowAWholeRunWhileTheStepRunsOnAWorker() {
    // A layout alone makes Run Process available; Save images stays off until there are pictures.
    Load();
    QCOMPARE(window->status_part(1)->text(), QString("chip.gds"));
    QCOMPARE(Menus(), QString("01011"));
    system->held = "nitride deposition";
    StartRun("three.txt");
    QVERIFY(WaitForHeldStep());
    // The step waits on its worker while the window goes on: its line is on the panel,
    // and only Stop and About are available.
    QVERIFY(PanelText().contains("Executing nitride deposition ..."));
    QCOMPARE(Menus(), QString("00101"));
    // The held step is the second one and has no picture yet, so the caption is still that of the
    // first.
    QCOMPARE(window->windowTitle(), QString("001 Substrate"));
    QCOMPARE(window->status_part(3)->text(), QString("three.txt"));
    system->Release();
    QVERIFY(WaitForRunEnd());
    QCOMPARE(Menus(), QString("11011"));
    QCOMPARE(window->windowTitle(), QString("003 Strip"));
    const QStringList lines = PanelText().split('\n');
    // The run's heading is the very first line, so the hint shown at the start has been cleared
    // away.
    QCOMPARE(lines.first(), QString("--- Handling \"Run\" command ---"));
    // Counted from the end, as the number of lines before it depends on the steps. The line ends
    // in a duration, so only its beginning is compared.
    QVERIFY(lines.at(lines.size() - 3).startsWith("All process steps completed in "));
    QCOMPARE(lines.last(), QString("Use left and right arrows to browse through the process steps"));
    // The newest line is in view.
    QScrollBar* bar = window->panel()->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
  }

  // The Cross-section panel opens on the browsed step and follows the arrow keys.
  void CrossSectionFollowsTheBrowsedStep() {
    QAction* cross = window->section_hook()->action();
    cross->trigger();  // before any run: an empty panel
    QVERIFY(window->section_hook()->panel()->isVisible());
    QVERIFY(window->section_hook()->panel()->snapshot() == nullptr);
    Load();
    StartRun("three.txt");
    QVERIFY(WaitForRunEnd());
    // Asks the panel anew on each call, because browsing and new runs change which snapshot it
    // shows.
    auto shown = [&] { return window->section_hook()->panel()->snapshot(); };
    QVERIFY(shown() != nullptr);
    QCOMPARE(shown()->step_number, 3);
    QCOMPARE(shown()->title, std::string("Strip"));
    // A finished run leaves its last step browsed. From step 3, Left goes to 2, then Right goes to
    // 3 and Right again wraps to 1.
    QTest::keyClick(window.get(), Qt::Key_Left);
    QCOMPARE(shown()->step_number, 2);
    QTest::keyClick(window.get(), Qt::Key_Right);
    QTest::keyClick(window.get(), Qt::Key_Right);
    QCOMPARE(shown()->step_number, 1);
    // A second run starts the pictures and the snapshots afresh.
    StartRun("one.txt");
    QVERIFY(WaitForRunEnd());
    QCOMPARE(window->controller().step_images().size(), size_t{1});
    QCOMPARE(shown()->title, std::string("Substrate"));
    // Step numbers start again at 1 with each run, unlike the picture numbers, which go on.
    QCOMPARE(shown()->step_number, 1);
    // A closed panel is left alone until it opens again on the browsed step.
    window->section_hook()->panel()->close();
    StartRun("three.txt");
    QVERIFY(WaitForRunEnd());
    // The run has replaced the pictures, yet the closed panel still holds the snapshot of the run
    // before it.
    QCOMPARE(shown()->title, std::string("Substrate"));
    cross->trigger();
    QCOMPARE(shown()->title, std::string("Strip"));
  }

  // Within a budget below one older step only the newest step keeps its structure: every
  // picture stays, and a step without its structure says so in the log, the cross-section
  // and the export instead of showing nothing or another step.
  void StepWhoseStructureIsNotKeptSaysSo() {
    // This test needs real structures, so the window from init() goes, and the fake system with
    // it. The pointer is cleared so that cleanup() does not use it.
    window.reset();
    system = nullptr;
    ColorTable colors;
    QCOMPARE(LoadColorTable(std::filesystem::path(VORLEN_SOURCE_DIR) / "data" / "colors.txt", colors), 0);
    auto real = std::make_shared<std::unique_ptr<RunSystem>>(
        std::make_unique<testing::StructurePictureSystem>(colors));
    window = std::make_unique<MainWindow>(std::make_unique<ScriptedServices>(script));
    QVERIFY(window->Initialize(
        [real](MessageLog&, std::string*) -> std::unique_ptr<RunSystem> { return std::move(*real); }));
    window->show();
    window->setFocus();
    // Set before the run, so that it applies from the first step on.
    window->controller().SetHistoryBudget(1);
    const auto dir = std::filesystem::temp_directory_path() / ("vorlen_not_kept_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    testing::WriteTopRectangleLayout(dir / "chip.gds");
    std::ofstream(dir / "etch.txt") << testing::EtchProcess(50);
    script.files.push_back(dir / "chip.gds");
    window->action(MenuItem::kLoadGdsii)->trigger();
    script.files.push_back(dir / "etch.txt");
    window->action(MenuItem::kRunProcess)->trigger();
    QVERIFY(WaitForRunEnd());
    QCOMPARE(window->controller().step_images().size(), size_t{16});
    window->section_hook()->action()->trigger();
    SectionPanel* panel = window->section_hook()->panel();
    QVERIFY(panel->snapshot() != nullptr);
    QCOMPARE(panel->snapshot()->step_number, 16);

    QTest::keyClick(window.get(), Qt::Key_Left);
    // Images are counted from 0 and steps from 1: image 14 is step 15, one before the last.
    QCOMPARE(window->controller().current_image(), 14);
    QVERIFY(window->render_area()->grab().width() > 0);  // the stored picture is there to show
    QVERIFY(panel->snapshot() == nullptr);
    // Cut off before the number, which is left open here. The same beginning is looked for in the
    // section panel's message and in the log.
    const QString line = "Step 15 is not kept: the history keeps every ";
    QVERIFY2(panel->message_label()->text().startsWith(line), qPrintable(panel->message_label()->text()));
    // Browsing to the step logged the line once; the export attempt below adds the second.
    QCOMPARE(PanelText().count(line), 1);
    QAction* export_item = nullptr;
    for (QAction* a : window->menuBar()->actions()) {
      if (a->text() == QString::fromUtf8("&Export…")) export_item = a;
    }
    // The item stays enabled on a step without its structure; the reason comes when it is
    // triggered.
    QVERIFY(export_item != nullptr && export_item->isEnabled());
    export_item->trigger();  // says why before any dialog
    QCOMPARE(PanelText().count(line), 2);
    QVERIFY(!PanelText().contains("No step to export"));

    QTest::keyClick(window.get(), Qt::Key_Right);
    QVERIFY(panel->snapshot() != nullptr);
    QCOMPARE(panel->snapshot()->step_number, 16);
    // Back on a step that has its structure, the message must be gone as well.
    QCOMPARE(panel->message_label()->text(), QString());
    std::filesystem::remove_all(dir);
  }

  void ArrowKeysBrowseWithWrapAroundAndSetTheCaption() {
    QTest::keyClick(window.get(), Qt::Key_Left);  // nothing to browse yet
    QCOMPARE(window->windowTitle(), QString("Vorlen"));
    Load();
    StartRun("three.txt");
    QVERIFY(WaitForRunEnd());
    struct Press {
      Qt::Key key;
      const char* caption;
    };
    // The run ends on picture 3, so the first Right already wraps to 1. The two Lefts after
    // picture 2 go to 1 and then wrap back to 3.
    const Press presses[] = {{Qt::Key_Right, "001 Substrate"},
                             {Qt::Key_Right, "002 nitride deposition"},
                             {Qt::Key_Left, "001 Substrate"},
                             {Qt::Key_Left, "003 Strip"},
                             {Qt::Key_Left, "002 nitride deposition"}};
    for (const auto& press : presses) {
      QTest::keyClick(window.get(), press.key);
      QCOMPARE(window->windowTitle(), QString(press.caption));
    }
    // A click into the panel leaves the keys with the window.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::mouseClick(window->panel()->viewport(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window.get()));
    // Sent to whichever widget has the focus, as a real key press would be. The table left picture
    // 2 browsed, so Right leads to 3.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(window->windowTitle(), QString("003 Strip"));
  }

  void PictureNumbersGoOnInTheSecondRun() {
    Load();
    StartRun("one.txt");
    QVERIFY(WaitForRunEnd());
    QCOMPARE(window->windowTitle(), QString("001 Substrate"));
    StartRun("five.txt");
    QVERIFY(WaitForRunEnd());
    // One picture came from the first run, so the five of this run are numbered 2 to 6.
    QCOMPARE(window->windowTitle(), QString("006 Strip"));
    StartRun("one.txt");
    QVERIFY(WaitForRunEnd());
    QCOMPARE(window->windowTitle(), QString("007 Substrate"));
    QTest::keyClick(window.get(), Qt::Key_Right);  // one picture: the same again
    QCOMPARE(window->windowTitle(), QString("007 Substrate"));
  }

  void StopDuringTheLastStepStillCapturesIt() {
    Load();
    // The last step of three.txt, so that Stop finds no further step to skip.
    system->held = "Strip";
    StartRun("three.txt");
    QVERIFY(WaitForHeldStep());
    window->action(MenuItem::kStop)->trigger();
    // With Stop pending even Stop is greyed; only About remains until the step has ended.
    QCOMPARE(Menus(), QString("00001"));
    QVERIFY(PanelText().contains("Handling \"Stop\" request: wait for current process step to complete"));
    QVERIFY(window->controller().running());
    system->Release();
    QVERIFY(WaitForRunEnd());
    QCOMPARE(window->windowTitle(), QString("003 Strip"));
    // Every step did run, so the log reports a completed run in spite of the request.
    QVERIFY(PanelText().contains("All process steps completed in "));
    QCOMPARE(Menus(), QString("11011"));
  }

  void CloseDuringAStepWaitsForItsPicture() {
    Load();
    system->held = "oxide deposition";
    StartRun("five.txt");
    QVERIFY(WaitForHeldStep());
    // The close is put off while the step runs: the window stays and no quit is asked for yet.
    window->close();
    QVERIFY(window->isVisible());
    QCOMPARE(script.quits, 0);
    QVERIFY(PanelText().contains("Closing application: wait for current process thread to complete"));
    system->Release();
    QVERIFY(WaitForRunEnd());
    // The run ends after the held step's picture and then the program quits. The other three steps
    // of five.txt do not run, which leaves two pictures.
    QCOMPARE(script.quits, 1);
    QCOMPARE(window->windowTitle(), QString("002 oxide deposition"));
    QCOMPARE(window->controller().step_images().size(), size_t{2});

    window->close();  // idle: at once
    QCOMPARE(script.quits, 2);
  }

  // A window that goes while a step runs (the event loop ended some other way) waits for
  // that worker instead of leaving it to touch a destroyed controller.
  void DestroyedDuringAStepJoinsItsWorker() {
    Load();
    system->held = "oxide deposition";
    StartRun("five.txt");
    QVERIFY(WaitForHeldStep());
    GatedSystem* held = system;
    // window.reset() blocks this thread until the worker ends, so the release has to come from
    // another thread. The short sleep gives the reset time to start waiting first.
    std::thread releaser([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      held->Release();
    });
    window.reset();  // returns once the worker has ended; the system goes after it
    releaser.join();
    // The fake system went with the window.
    system = nullptr;
  }

  // Watch: a save by rename runs the file again from its first changed step; the
  // pictures before it and the browsed one stay.
  void WatchRerunsFromTheFirstChangedStepOnASave() {
    const auto [dir, process, layout] = WatchedFiles("vorlen_window_watch_");

    // There is nothing to watch before a run; the item is available after one.
    QVERIFY(!window->watch_action()->action()->isEnabled());
    // Full paths here, as the watch needs files that exist on disk.
    Load(layout.c_str());
    StartRun(process.c_str());
    QVERIFY(WaitForRunEnd());
    QVERIFY(window->watch_action()->action()->isEnabled());
    // Short, so that the rerun follows the save quickly; the waits further down are several times
    // as long.
    window->watch_action()->set_quiet_milliseconds(50);
    QVERIFY(!window->watch_action()->note()->isVisible());
    window->watch_action()->action()->trigger();
    QVERIFY(window->watch_action()->action()->isChecked());
    // Its state shows: a check mark on the item and a note in the status bar.
    QCOMPARE(window->watch_action()->action()->text(), window->watch_action()->checked_text());
    QVERIFY(window->watch_action()->checked_text().endsWith(QString("&Watch")));
    QVERIFY(window->watch_action()->checked_text() != QString("&Watch"));
    QVERIFY(window->watch_action()->note()->isVisible());
    QCOMPARE(window->watch_action()->note()->text(),
             QString("Watching five.txt and chip.gds for changes"));
    QCOMPARE(window->status_part(3)->text(), QString::fromStdString(process.string()));
    QTest::keyClick(window.get(), Qt::Key_Right);  // wraps to the first picture
    QCOMPARE(window->controller().current_image(), 0);

    // Changed before the file is, because the rerun reads the titles from this map. Index 3 is
    // step 4, so steps 1 to 3 count as unchanged.
    system->processes[process][3] = "poly etch again";
    // Written beside the process file and then renamed over it, so the watched path goes from the
    // old file to the complete new one in a single step.
    std::ofstream(dir / "five.txt.new") << "second\n";
    std::filesystem::rename(dir / "five.txt.new", process);
    // Both conditions are needed: before the watch reacts no run is going either, so `running`
    // alone would end the wait too early.
    QVERIFY(QTest::qWaitFor(
        [&] {
          return PanelText().contains("Steps 1 to 3 unchanged: running from step 4") &&
                 !window->controller().running();
        },
        10000));
    // The first run did log this line, so its absence shows both that the panel was cleared for
    // the rerun and that step 2 was not executed again.
    QVERIFY(!PanelText().contains("Executing oxide deposition"));
    QVERIFY(PanelText().contains("Executing poly etch again ..."));
    QCOMPARE(window->controller().step_images().size(), size_t{5});
    // The new picture takes the place and the number of the one it replaces.
    QCOMPARE(window->controller().step_images()[3].name, std::string("004 poly etch again"));
    QCOMPARE(window->controller().current_image(), 0);

    // Unchecked, a save runs nothing, and the item and the status bar say so.
    window->watch_action()->action()->trigger();
    QCOMPARE(window->watch_action()->action()->text(), QString("&Watch"));
    QVERIFY(!window->watch_action()->note()->isVisible());
    system->processes[process][4] = "Strip again";
    std::ofstream(process) << "third\n";
    // Six times the quiet period, so a rerun would have shown up by now.
    QTest::qWait(300);
    QVERIFY(!PanelText().contains("Strip again"));
    std::filesystem::remove_all(dir);
  }

  // A save while a run goes waits for the run to end, then runs from its first changed step.
  void WatchWaitsForTheRunningRunBeforeItReruns() {
    const auto [dir, process, layout] = WatchedFiles("vorlen_window_watch_wait_");
    Load(layout.c_str());
    StartRun(process.c_str());
    QVERIFY(WaitForRunEnd());
    window->watch_action()->set_quiet_milliseconds(50);
    window->watch_action()->action()->trigger();
    QVERIFY(window->watch_action()->action()->isChecked());

    // The same file run again by hand, held at its second step.
    system->held = "oxide deposition";
    StartRun(process.c_str());
    QVERIFY(WaitForHeldStep());
    // The worker is waiting at the gate and its stack has its own copy of the titles, so the run
    // under way keeps "poly etch"; only the rerun sees the new title.
    system->processes[process][3] = "poly etch again";
    std::ofstream(dir / "five.txt.new") << "second\n";
    std::filesystem::rename(dir / "five.txt.new", process);
    // Eight times the quiet period: the save has long been noticed, and what holds the rerun back
    // is the run still going.
    QTest::qWait(400);
    QVERIFY(window->controller().running());
    QVERIFY(!PanelText().contains("unchanged: running from step"));

    system->Release();
    QVERIFY(QTest::qWaitFor(
        [&] {
          return PanelText().contains("Steps 1 to 3 unchanged: running from step 4") &&
                 !window->controller().running();
        },
        10000));
    // The number in front depends on the runs before, so only the title is compared. The rerun
    // starts at step 4 and does not meet the held step 2 again.
    QVERIFY(window->controller().step_images()[3].name.ends_with(" poly etch again"));
    // The watch is switched off before its files are removed.
    window->watch_action()->action()->trigger();
    std::filesystem::remove_all(dir);
  }

  void CancelledRunLeavesTheOldPictures() {
    Load();
    StartRun("three.txt");
    QVERIFY(WaitForRunEnd());
    // An empty answer stands for a cancelled dialog.
    script.files.push_back(std::nullopt);
    window->action(MenuItem::kRunProcess)->trigger();
    QVERIFY(PanelText().contains("Process file selection failed"));
    QCOMPARE(Menus(), QString("11011"));
    QCOMPARE(window->status_part(3)->text(), QString("three.txt"));
    // The pictures of the earlier run can still be browsed: Right wraps from the third to the
    // first.
    QTest::keyClick(window.get(), Qt::Key_Right);
    QCOMPARE(window->windowTitle(), QString("001 Substrate"));
    QCOMPARE(script.dialog_titles.back(), QString("Open process file"));
  }

  void FailedLayoutLoadKeepsTheOldDatabase() {
    system->gds_codes["broken.gds"] = 5;
    Load("broken.gds");
    QVERIFY(PanelText().contains("Loading GDS database failed with error 5"));
    QCOMPARE(Menus(), QString("00011"));  // Run stays greyed: nothing was loaded before
    QCOMPARE(window->status_part(1)->text(), QString("Not loaded"));

    Load("chip.gds");
    // Compared as a pointer below: a failed load has to leave this very object in place, not an
    // equal one.
    const GdsDatabase* loaded = window->controller().database();
    Load("broken.gds");
    QCOMPARE(window->controller().database(), loaded);
    QCOMPARE(window->status_part(1)->text(), QString("chip.gds"));
    QCOMPARE(Menus(), QString("01011"));
    QCOMPARE(script.dialog_titles.back(), QString("Open GDS file"));
  }

  void FailedStepEndsTheRunAndTheMenusComeBack() {
    Load();
    system->failing = "nitride deposition";
    StartRun("three.txt");
    QVERIFY(WaitForRunEnd());
    QVERIFY(PanelText().contains("ERROR: step nitride deposition failed: out of memory"));
    QCOMPARE(Menus(), QString("11011"));
    // The failing second step gets no picture; that of the first step stays.
    QCOMPARE(window->controller().step_images().size(), size_t{1});
  }

  void WorkerAndWindowLinesNeverWaitForEachOther() {
    // The worker's lines wait for this thread; this thread writes too (Stop, and here a
    // stream of its own). Neither may end up waiting for the other.
    Load();
    // 400 extra lines in each step keep the worker writing while this thread writes too.
    system->chatty_lines = 400;
    StartRun("three.txt");
    // Ends early if the run does. Each qWait handles events, which lets the worker's waiting lines
    // through.
    for (int i = 0; i < 200 && window->controller().running(); ++i) {
      window->log().AddLine(fmt::format("window line {}", i));
      if (i == 50) window->action(MenuItem::kStop)->trigger();
      QTest::qWait(1);
    }
    QVERIFY(WaitForRunEnd());
    const QString text = PanelText();
    QVERIFY(text.contains("worker line 399"));
    // How many steps run depends on when Stop takes effect, so the expected count comes from the
    // pictures: 400 lines for each captured step. A lost or doubled line would break the equality.
    QCOMPARE(text.count("worker line "), 400 * static_cast<int>(window->controller().step_images().size()));
  }

  void RenderAreaPaintsThePictureCentredOrWhite() {
    const QImage empty = window->render_area()->grab().toImage();
    QCOMPARE(empty.pixelColor(empty.width() / 2, empty.height() / 2), QColor(Qt::white));
    Load();
    StartRun("one.txt");
    QVERIFY(WaitForRunEnd());
    const QImage shown = window->render_area()->grab().toImage();
    // The 4 x 2 picture as large as fits, centred; white around it.
    const int w = shown.width(), h = shown.height();
    // The tighter side decides. In an area of 800 x 300 the scales are 150 for the height and 200
    // for the width, so 150 is used: the copy is 600 x 300, with left 100 and top 0.
    const float scale = std::min(static_cast<float>(h) / 2.0f, static_cast<float>(w) / 4.0f);
    const int copy_w = static_cast<int>(4.0f * scale), copy_h = static_cast<int>(2.0f * scale);
    // An odd number of spare rows puts the extra one above the picture: 5 spare rows give 3 above
    // and 2 below.
    const int left = (w - copy_w) / 2, top = h - copy_h - (h - copy_h) / 2;
    QVERIFY(copy_w == w || copy_h == h);
    QCOMPARE(shown.pixelColor(w / 2, h / 2), QColor(Qt::red));
    // One pixel in from the corner, so the exact edge of the scaled picture does not decide the
    // result.
    QCOMPARE(shown.pixelColor(left + 1, top + 1), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(left + copy_w - 2, top + copy_h - 2), QColor(Qt::red));
    // The white margins exist only on the sides the picture does not fill, so each is checked only
    // if it has room for the sample.
    if (left > 1) QCOMPARE(shown.pixelColor(left - 2, h / 2), QColor(Qt::white));
    if (top > 1) QCOMPARE(shown.pixelColor(w / 2, top - 2), QColor(Qt::white));
    if (top + copy_h + 1 < h) QCOMPARE(shown.pixelColor(w / 2, top + copy_h + 1), QColor(Qt::white));
  }

  void WheelOverTheRenderAreaScrollsThePanel() {
    // Enough lines to overflow the panel, or there would be nothing to scroll.
    for (int i = 0; i < 200; ++i) window->log().AddLine(fmt::format("line {}", i));
    QScrollBar* bar = window->panel()->verticalScrollBar();
    const int bottom = bar->value();
    QVERIFY(bottom > 0);
    const QPointF at(10, 10);
    // An angle delta of 120 is one notch of a usual wheel, so this is two notches; a positive
    // value scrolls up.
    QWheelEvent wheel(at, window->render_area()->mapToGlobal(at), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent to the render area itself, so the panel moves only if the area passes the event on. The
    // call returns after delivery, so the bar can be read at once.
    QApplication::sendEvent(window->render_area(), &wheel);
    QVERIFY(bar->value() < bottom);
  }

  void WithoutADisplayTheProgramSaysSoInsteadOfAborting() {
    const QByteArray saved[3] = {qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"),
                                 qgetenv("QT_QPA_PLATFORM")};
    const char* names[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // The program started below inherits this environment. The platform setting has to go as well,
    // or it would name a platform that needs no display.
    for (const char* name : names) qunsetenv(name);
    const testing::CliResult result = testing::RunVorlen("");
    // Restored before the checks, since a failed check returns from the function at once. A
    // variable that was not set reads as empty and stays unset.
    for (int i = 0; i < 3; ++i) {
      if (!saved[i].isEmpty()) qputenv(names[i], saved[i]);
    }
    QCOMPARE(result.exit_code, 3);
    QVERIFY2(QString::fromStdString(result.err).contains("no display for the window"),
             result.err.c_str());
  }

  void CreationFailureShowsItsMessageBox() {
    Script local;
    // A window of its own, with a script declared before it so that the script outlives it.
    MainWindow failing(std::make_unique<ScriptedServices>(local));
    // A null system makes Initialize return false, and the text left in `error` becomes the
    // message of the box.
    QVERIFY(!failing.Initialize([](MessageLog&, std::string* error) -> std::unique_ptr<RunSystem> {
      *error = "Could not initialize graphics";
      return nullptr;
    }));
    QCOMPARE(local.boxes.size(), size_t{1});
    QCOMPARE(local.boxes[0].first, QString("Vorlen"));
    QCOMPARE(local.boxes[0].second, QString("Could not initialize graphics"));
  }
};

}  // namespace vorlen

// Supplies main() with the QApplication the widgets need. The class with Q_OBJECT is defined in
// this source file, so its generated moc code is included after it.
QTEST_MAIN(vorlen::MainWindowTest)
#include "main_window_test.moc"
