// The "Measurements" dock in the window on the offscreen platform: loaded from File > Load
// measurements…, the values of the browsed step with their limits and a red mark on a
// broken one, a faulty file reported in the panel, and a new process read again; and the
// probe of a click on the structure in the render area.

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMouseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QtTest/QtTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/errors.h"
#include "shell/qt/main_window.h"
#include "shell/qt/measurements_dock.h"
#include "shell/qt/probe_view.h"
#include "shell/qt/render_area.h"
#include "shell/qt/scripted_services.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

using testing::Script;
using testing::ScriptedServices;

// A 10 x 5 um window: the substrate, then a film of 0.2 um ("film.txt") or 0.3 um
// ("thick.txt") over it, then a strip. Pictures are grey.
class FilmSystem : public RunSystem {
 public:
  int ReadGds(const std::filesystem::path&, GdsDatabase& database, MessageLog&) override {
    database.cells.push_back(std::make_unique<GdsCell>());
    return 0;
  }
  std::unique_ptr<LayerStack> BuildStack(const std::filesystem::path& path, const GdsDatabase&,
                                         MessageLog& log) override {
    if (path != "film.txt" && path != "thick.txt") {
      log.AddLine("ERROR: no such process");
      throw SetupError("no such process");
    }
    auto stack = std::make_unique<LayerStack>(test::WindowProcess(10.0f, 5.0f, 60));
    thickness_ = path == "film.txt" ? 0.2f : 0.3f;
    const StepType kinds[3] = {StepType::Substrate, StepType::Deposition, StepType::Strip};
    const char* titles[3] = {"Substrate", "film deposition", "clean photoresist strip"};
    for (int i = 0; i < 3; ++i) {
      ProcessStep step;
      step.kind = kinds[i];
      step.title = titles[i];
      if (i == 1) {
        step.legend_name = step.material = "film";
        step.material_type = "oxide";
      }
      stack->process.steps.push_back(step);
    }
    return stack;
  }
  void ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log) override {
    log.AddLine(fmt::format("Executing {} ...", step.title));
    if (step.kind == StepType::Strip) return;
    const float base = stack.layers.empty() ? 0.0f : 1.0f;
    auto layer = std::make_unique<Layer>(stack.grid.grid_n, stack.grid.grid_m, stack.grid.spacing);
    layer->legend_name = step.kind == StepType::Substrate ? "SUBSTRATE" : "film";
    for (std::size_t i = 0; i < layer->top.size(); ++i) {
      layer->bottom.Mutable()[i] = base;
      layer->top.Mutable()[i] = base + (base == 0.0f ? 1.0f : thickness_);
    }
    stack.layers.push_back(std::move(layer));
  }
  StepImage Capture(const ProcessFile&, const StructureSnapshot&, const ProcessStep& step,
                    std::int32_t counter) override {
    // Grey, of a picture's shape: the probe finds the structure in it by the file's camera.
    StepImage image;
    image.width = 400;
    image.height = 160;
    image.pixels.assign(400 * 160 * 4, 128);
    image.name = fmt::format("{:03d} {}", counter, step.title);
    return image;
  }
  void ReleaseStack(LayerStack&) override {}

 private:
  float thickness_ = 0.2f;
};

// Live frames of one colour at the size asked for.
FrameDrawerFactory GreyDrawer() {
  return []() -> FrameDrawer {
    return [](const FrameRequest& r) {
      StepImage image;
      image.width = r.width;
      image.height = r.height;
      image.pixels.assign(static_cast<std::size_t>(r.width) * r.height * 4, 128);
      return image;
    };
  };
}

}  // namespace

class MeasurementsWindowTest : public QObject {
  Q_OBJECT

 private:
  Script script;
  std::unique_ptr<MainWindow> window;
  std::filesystem::path dir;

  MeasurementsDock* dock() const { return window->measurements_dock(); }
  QTableWidget* table() const { return dock()->table(); }
  QString Cell(int row, int column) const {
    const QTableWidgetItem* item = table()->item(row, column);
    return item ? item->text() : QString();
  }
  void Run(const char* process) {
    script.files.push_back(std::filesystem::path("chip.gds"));
    window->action(MenuItem::kLoadGdsii)->trigger();
    script.files.push_back(std::filesystem::path(process));
    window->action(MenuItem::kRunProcess)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !window->controller().running(); }, 10000));
  }
  void Write(const std::string& text) {
    std::ofstream(dir / "checks.txt", std::ios::binary) << text;
  }

 private slots:
  void init() {
    dir = std::filesystem::temp_directory_path() / ("vorlen_measure_window_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    script = Script{};
    window = std::make_unique<MainWindow>(std::make_unique<ScriptedServices>(script));
    window->SetFrameDrawerFactory(GreyDrawer());
    QVERIFY(window->Initialize([](MessageLog&, std::string*) -> std::unique_ptr<RunSystem> {
      return std::make_unique<FilmSystem>();
    }));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  void cleanup() {
    window.reset();
    std::filesystem::remove_all(dir);
  }

  void LoadedFromTheFileMenuAndShownForTheBrowsedStep() {
    QVERIFY(window->load_measurements_action() != nullptr);
    QCOMPARE(window->load_measurements_action()->text(), QStringLiteral("Load &measurements\u2026"));
    QVERIFY(dock()->isHidden());
    Write("thickness -name film -layer film -at 5.03,2.51 -steps all -min 0.25\n"
          "height -name top_of_the_stack_at_the_film_centre -at 5,2.5 -max 1.5\n"
          "thickness -name bare -layer film -at 1,1 -steps 1 -min 0 -max 1\n");
    script.files.push_back(dir / "checks.txt");
    window->load_measurements_action()->trigger();
    QCOMPARE(script.dialog_titles.back(), QStringLiteral("Load measurements"));
    QVERIFY(!dock()->isHidden());
    QCOMPARE(dock()->windowTitle(), QStringLiteral("Measurements"));
    QCOMPARE(dock()->caption()->text(), QStringLiteral("Run a process to measure it"));

    Run("film.txt");
    QVERIFY(window->panel()->toPlainText().contains(
        QStringLiteral("Successfully read measurement file \"%1\"")
            .arg(QString::fromStdString((dir / "checks.txt").string()))));
    // The last step: film (broken, below 0.25) and top.
    QCOMPARE(dock()->caption()->text(), QStringLiteral("Step 3: clean photoresist strip"));
    QCOMPARE(table()->rowCount(), 2);
    QCOMPARE(Cell(0, 0), QStringLiteral("film"));
    QCOMPARE(Cell(0, 1), QStringLiteral("0.2"));
    QCOMPARE(Cell(0, 2), QStringLiteral("at least 0.25"));
    QCOMPARE(table()->item(0, 1)->data(Qt::DecorationRole).value<QColor>(), QColor(Qt::red));
    QCOMPARE(table()->item(0, 1)->foreground().color(), QColor(Qt::red));
    QCOMPARE(table()->item(0, 1)->toolTip(), QStringLiteral("below the minimum"));
    QCOMPARE(Cell(1, 0), QStringLiteral("top_of_the_stack_at_the_film_centre"));
    QCOMPARE(Cell(1, 1), QStringLiteral("1.2"));
    QCOMPARE(Cell(1, 2), QStringLiteral("at most 1.5"));
    QVERIFY(!table()->item(1, 1)->data(Qt::DecorationRole).isValid());
    // Every limit can be read in the dock as it is: nothing runs past the table's right edge
    // (a long name pushed the limits out of sight), each row is tall enough for its limit
    // wrapped in its column, and a name too long for its column is whole in its tip.
    QTest::qWait(0);
    const int right = table()->columnViewportPosition(2) + table()->columnWidth(2);
    QVERIFY2(right <= table()->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(right).arg(table()->viewport()->width())));
    for (int r = 0; r < table()->rowCount(); ++r) {
      const QRect wrapped = table()->fontMetrics().boundingRect(
          QRect(0, 0, table()->columnWidth(2) - 8, 10000), Qt::TextWordWrap, Cell(r, 2));
      QVERIFY2(wrapped.height() <= table()->rowHeight(r), qPrintable(Cell(r, 2)));
      QCOMPARE(table()->item(r, 0)->toolTip(), Cell(r, 0));
    }

    // Browsing to the substrate shows its measurements.
    window->controller().BrowseTo(0);
    QCOMPARE(dock()->caption()->text(), QStringLiteral("Step 1: Substrate"));
    QCOMPARE(table()->rowCount(), 2);
    QCOMPARE(Cell(0, 1), QStringLiteral("0"));
    QCOMPARE(Cell(1, 0), QStringLiteral("bare"));
    QCOMPARE(Cell(1, 2), QStringLiteral("0 to 1"));

    // Another process is read against again: 0.3 um is within the limit.
    Run("thick.txt");
    QCOMPARE(Cell(0, 1), QStringLiteral("0.3"));
    QVERIFY(!table()->item(0, 1)->data(Qt::DecorationRole).isValid());
  }

  void FaultyFileShowsNoRowsAndItsFaultsInThePanel() {
    Write("thickness -name film -layer nitride -at 5,2.5\n");
    window->LoadMeasurements(dir / "checks.txt");
    Run("film.txt");
    QVERIFY(window->panel()->toPlainText().contains(
        QStringLiteral("Error in line 1: The process never makes a layer named nitride")));
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(dock()->caption()->text(),
             QStringLiteral("The measurement file has faults (see the messages)"));
    // Chosen again after the fix, it is read again.
    Write("thickness -name film -layer film -at 5,2.5\n");
    window->LoadMeasurements(dir / "checks.txt");
    QCOMPARE(table()->rowCount(), 1);
    QCOMPARE(Cell(0, 1), QStringLiteral("0.2"));
  }

  void ClickOnTheStructureListsTheLayersThere() {
#if !VORLEN_HAVE_RENDER
    QSKIP("the window of a build without pictures has no 3-D view to click on");
#endif
    Run("film.txt");
    QVERIFY(window->probe_dock()->isHidden());
    RenderArea* area = window->render_area();
    // The background above the structure lists nothing.
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(area->width() / 2, 2));
    QVERIFY(window->probe_dock()->isHidden());
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, area->rect().center());
    QVERIFY(!window->probe_dock()->isHidden());
    const QString text = window->probe_view()->text();
    QVERIFY2(text.startsWith(QStringLiteral("Step 3 (clean photoresist strip) at x = ")),
             qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral("layer\tbottom_um\ttop_um\tthickness_um\n"
                                          "film\t1\t1.2\t0.2\n"
                                          "SUBSTRATE\t0\t1\t1\n")),
             qPrintable(text));
    // A drag turns the view and lists nothing new.
    window->probe_view()->Clear();
    const QPoint c = area->rect().center();
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, c);
    QMouseEvent move(QEvent::MouseMove, QPointF(c + QPoint(60, 0)),
                     area->mapToGlobal(QPointF(c + QPoint(60, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, c + QPoint(60, 0));
    QVERIFY(window->probe_view()->text().isEmpty());
  }
};

}  // namespace vorlen

QTEST_MAIN(vorlen::MeasurementsWindowTest)
#include "measurements_window_test.moc"
