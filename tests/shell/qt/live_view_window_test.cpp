// The live view in the window on the offscreen platform, with a fake system and a fake
// drawer whose frames are one colour: dragging, the wheel, Home, a click, hiding a
// layer, the step list and opening from the command line.

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "base/errors.h"
#include "engine/layer.h"
#include "shell/qt/live_view.h"
#include "shell/qt/main_window.h"
#include "shell/qt/scripted_services.h"
#include "shell/qt/render_area.h"
#include "shell/qt/step_list.h"

namespace vorlen {
namespace {

using testing::Script;
using testing::ScriptedServices;

// The size of the stored pictures, set by a test before its run.
struct PictureSize {
  int width = 4;
  int height = 2;
};

// Three steps; the stored pictures are pure red.
class TwoLayerSystem : public RunSystem {
 public:
  explicit TwoLayerSystem(std::shared_ptr<const PictureSize> size = std::make_shared<PictureSize>())
      : size_(std::move(size)) {}
  int ReadGds(const std::filesystem::path& path, GdsDatabase& database, MessageLog& log) override {
    if (path != "chip.gds") {
      log.AddLine("no such layout");
      return 1;
    }
    database.cells.push_back(std::make_unique<GdsCell>());
    return 0;
  }
  std::unique_ptr<LayerStack> BuildStack(const std::filesystem::path& path, const GdsDatabase&,
                                         MessageLog& log) override {
    if (path != "three.txt") {
      log.AddLine("ERROR: no such process");
      throw SetupError("no such process");
    }
    auto stack = std::make_unique<LayerStack>();
    for (const char* title : {"Substrate", "oxide deposition", "Strip"}) {
      ProcessStep step;
      step.title = title;
      stack->process.steps.push_back(step);
    }
    return stack;
  }
  // The first two steps leave a layer each.
  void ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log) override {
    log.AddLine(fmt::format("Executing {} ...", step.title));
    if (stack.layers.size() < 2) {
      auto layer = std::make_unique<Layer>(2, 2, 1.0f);
      layer->legend_name = step.title;
      stack.layers.push_back(std::move(layer));
    }
  }
  StepImage Capture(const ProcessFile&, const StructureSnapshot&, const ProcessStep& step,
                    std::int32_t counter) override {
    StepImage image;
    image.width = size_->width;
    image.height = size_->height;
    for (int i = 0; i < image.width * image.height; ++i) {
      image.pixels.insert(image.pixels.end(), {0, 0, 255, 255});
    }
    image.name = fmt::format("{:03d} {}", counter, step.title);
    return image;
  }
  void ReleaseStack(LayerStack&) override {}

 private:
  std::shared_ptr<const PictureSize> size_;
};

// Every step leaves a new layer in place of the last, so that the older steps hold arrays
// the newest does not and a small history budget lets go of them.
class ReplacingSystem : public TwoLayerSystem {
 public:
  void ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log) override {
    log.AddLine(fmt::format("Executing {} ...", step.title));
    auto layer = std::make_unique<Layer>(2, 2, 1.0f);
    layer->legend_name = step.title;
    ++steps_;
    for (float& height : layer->top.Mutable()) height = static_cast<float>(steps_);  // its own
    stack.layers.clear();
    stack.layers.push_back(std::move(layer));
  }

 private:
  int steps_ = 0;
};

// What the fake drawer was asked for, shared with the test.
struct DrawLog {
  std::mutex mutex;
  std::vector<FrameRequest> requests;
  FrameRequest Last() {
    std::lock_guard lock(mutex);
    return requests.empty() ? FrameRequest{} : requests.back();
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  // Whether a frame asked for after the first `first` had this text scale.
  bool AnySince(std::size_t first, double text_scale) {
    std::lock_guard lock(mutex);
    return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(std::min(first, requests.size())),
                       requests.end(),
                       [&](const FrameRequest& r) { return r.text_scale == text_scale; });
  }
};

// Frames of pure green at the size asked for.
FrameDrawerFactory GreenDrawer(std::shared_ptr<DrawLog> log) {
  // Both lambdas hold the log by shared pointer, so it stays alive as long as a drawer can still
  // write to it, even after the test has moved on to a new log.
  return [log]() -> FrameDrawer {
    return [log](const FrameRequest& r) {
      {
        // The lock covers the append only; filling the pixels below does not hold up a test that
        // calls Last().
        std::lock_guard lock(log->mutex);
        log->requests.push_back(r);
      }
      StepImage image;
      image.width = r.width;
      image.height = r.height;
      for (int i = 0; i < r.width * r.height; ++i) {
        image.pixels.insert(image.pixels.end(), {0, 255, 0, 255});
      }
      return image;
    };
  };
}

}  // namespace

class LiveViewWindowTest : public QObject {
  Q_OBJECT

 private:
  // Declared before window and so destroyed after it, since the services inside the window are
  // built on this script.
  Script script;
  std::shared_ptr<DrawLog> draws;
  std::unique_ptr<MainWindow> window;

  RenderArea* area() const { return window->render_area(); }
  // grab() paints the widget on the spot, so the result reflects the current state without waiting
  // for a paint event. The centre is covered by a centred picture whatever margins its shape
  // leaves.
  QColor CentreColour() const {
    const QImage shot = area()->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
  }
  // Each file is queued before the menu item that asks for it, as the scripted dialog takes its
  // answer from there. The wait keeps processing events until the run has ended, for at most 10
  // seconds.
  void RunThree() {
    script.files.push_back(std::filesystem::path("chip.gds"));
    window->action(MenuItem::kLoadGdsii)->trigger();
    script.files.push_back(std::filesystem::path("three.txt"));
    window->action(MenuItem::kRunProcess)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !window->controller().running(); }, 10000));
  }
  void Drag(Qt::MouseButton button, QPoint from, QPoint to) {
    QTest::mousePress(area(), button, Qt::NoModifier, from);
    // A move has no button of its own: the changed button is NoButton, and the one held down
    // appears only in the set of pressed buttons. sendEvent delivers it before returning, so the
    // release below comes after it.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), area()->mapToGlobal(QPointF(to)),
                     Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(area(), &move);
    QTest::mouseRelease(area(), button, Qt::NoModifier, to);
  }
  bool WaitForGreen() {
    return QTest::qWaitFor([&] { return CentreColour() == QColor(Qt::green); }, 5000);
  }

 private slots:
  // QtTest calls this before each test slot and cleanup() after it. The window must be exposed
  // before the test goes on, since the tests grab its contents and send it mouse events.
  void init() {
    script = Script{};
    draws = std::make_shared<DrawLog>();
    window = std::make_unique<MainWindow>(std::make_unique<ScriptedServices>(script));
    window->SetFrameDrawerFactory(GreenDrawer(draws));
    QVERIFY(window->Initialize([](MessageLog&, std::string*) -> std::unique_ptr<RunSystem> {
      return std::make_unique<TwoLayerSystem>();
    }));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  void cleanup() { window.reset(); }

  void DragTurnsTheViewAndHomeBringsThePictureBack() {
    RunThree();
    QCOMPARE(CentreColour(), QColor(Qt::red));  // the stored picture
    const QPoint centre = area()->rect().center();
    // A click without motion changes nothing.
    QTest::mouseClick(area(), Qt::LeftButton, Qt::NoModifier, centre);
    QVERIFY(!window->live_view()->Active());
    Drag(Qt::LeftButton, centre, centre + QPoint(50, 25));
    QVERIFY(window->live_view()->Active());
    QVERIFY(window->live_view()->view().azimuth != 0.0);
    QVERIFY(WaitForGreen());
    // The frames are drawn at the area's own size in device pixels once the mouse rests.
    QVERIFY(QTest::qWaitFor([&] {
      const FrameRequest r = draws->Last();
      // Device pixels are the widget's size times its ratio: an area 800 wide at a ratio of 1.5
      // must be asked for at 1200.
      return r.width == qRound(area()->width() * area()->devicePixelRatioF()) &&
             r.height == qRound(area()->height() * area()->devicePixelRatioF());
    }, 5000));
    // Steps count from 1 and pictures from 0: after the run the current picture is 2 and its
    // snapshot has step number 3.
    QCOMPARE(draws->Last().snapshot->step_number, window->controller().current_image() + 1);
    window->reset_view_action()->trigger();
    // There is no wait here: the stored picture has to be back as soon as the action returns,
    // without a new frame.
    QVERIFY(!window->live_view()->Active());
    QCOMPARE(CentreColour(), QColor(Qt::red));
    // A double click returns too.
    Drag(Qt::RightButton, centre, centre + QPoint(-30, 10));
    QVERIFY(window->live_view()->view().pan_right != 0.0);
    QTest::mouseDClick(area(), Qt::LeftButton, Qt::NoModifier, centre);
    QVERIFY(!window->live_view()->Active());
  }

  // Every frame, those of a drag included, is the area's size with the legend and labels
  // asked for, their text as large as the area shows the stored picture's.
  void FramesKeepTheSizeAndTextOfTheStoredPicture() {
    // Pictures a quarter larger than the area: their text is shown smaller than drawn.
    // Every repaint sets the live view's picture size from them, so each frame asked for
    // after the first repaint has their text scale, however late the worker takes it.
    auto size = std::make_shared<PictureSize>();
    window = std::make_unique<MainWindow>(std::make_unique<ScriptedServices>(script));
    window->SetFrameDrawerFactory(GreenDrawer(draws));
    QVERIFY(window->Initialize([size](MessageLog&, std::string*) -> std::unique_ptr<RunSystem> {
      return std::make_unique<TwoLayerSystem>(size);
    }));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const int shown_w = qRound(area()->width() * area()->devicePixelRatioF());
    const int shown_h = qRound(area()->height() * area()->devicePixelRatioF());
    size->width = shown_w + shown_w / 4;
    size->height = shown_h + shown_h / 4;
    RunThree();
    const QPoint centre = area()->rect().center();
    Drag(Qt::LeftButton, centre, centre + QPoint(50, 25));
    QVERIFY(WaitForGreen());
    const int w = qRound(area()->width() * area()->devicePixelRatioF());
    const int h = qRound(area()->height() * area()->devicePixelRatioF());
    LiveView* live = window->live_view();
    {
      std::lock_guard lock(draws->mutex);
      QVERIFY(!draws->requests.empty());
      for (const FrameRequest& r : draws->requests) {
        QCOMPARE(r.width, w);
        QCOMPARE(r.height, h);
        QCOMPARE(r.options.show_legend, live->options().show_legend);
        QCOMPARE(r.options.show_heights, live->options().show_heights);
      }
    }
    const double expected =
        std::clamp(std::min(w / double(size->width), h / double(size->height)), 0.35, 2.0);
    QVERIFY(expected < 1.0);
    QVERIFY(QTest::qWaitFor([&] { return live->TextScale() == expected; }, 5000));
    const std::size_t before = draws->Count();
    live->Orbit(5.0, 0.0);
    // A later request may take the orbit's place in the worker; each has the same scale.
    QVERIFY(QTest::qWaitFor([&] { return draws->AnySince(before, expected); }, 5000));
  }

  // A turned view browsed to a step whose structure the history let go of shows that
  // step's stored picture, not the frame of the step turned before.
  void AStepWithoutItsStructureShowsItsPictureInATurnedView() {
    window = std::make_unique<MainWindow>(std::make_unique<ScriptedServices>(script));
    window->SetFrameDrawerFactory(GreenDrawer(draws));
    QVERIFY(window->Initialize([](MessageLog&, std::string*) -> std::unique_ptr<RunSystem> {
      return std::make_unique<ReplacingSystem>();
    }));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->controller().SetHistoryBudget(1);  // below one older step: only the newest kept
    RunThree();
    const QPoint centre = area()->rect().center();
    Drag(Qt::LeftButton, centre, centre + QPoint(50, 25));
    QVERIFY(WaitForGreen());
    QTest::keyClick(window.get(), Qt::Key_Left);
    QCOMPARE(window->controller().current_image(), 1);
    QVERIFY(window->controller().StepStructure(1) == nullptr);
    QVERIFY(window->live_view()->Active());  // the camera stays turned
    QVERIFY(QTest::qWaitFor([&] { return CentreColour() == QColor(Qt::red); }, 5000));
    QTest::keyClick(window.get(), Qt::Key_Right);  // the newest step has its structure
    QVERIFY(WaitForGreen());
  }

  void WheelZoomsAndBrowsingKeepsTheCamera() {
    RunThree();
    const QPoint at = area()->rect().center() + QPoint(100, 0);
    // An angle delta of 120 is one notch of a common wheel, turned away from the user.
    QWheelEvent wheel(QPointF(at), area()->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area(), &wheel);
    const ViewState zoomed = window->live_view()->view();
    QVERIFY(zoomed.zoom > 1.0);
    QVERIFY(zoomed.pan_right > 0.0);  // towards the point right of the centre
    // The run ends on picture 2, so Left leads to picture 1, whose snapshot has step number 2.
    QTest::keyClick(window.get(), Qt::Key_Left);
    QCOMPARE(window->controller().current_image(), 1);
    QCOMPARE(window->live_view()->view().zoom, zoomed.zoom);
    QVERIFY(QTest::qWaitFor([&] {
      const FrameRequest r = draws->Last();
      return r.snapshot && r.snapshot->step_number == 2;
    }, 5000));
  }

  void HiddenLayersStayHiddenWhileBrowsing() {
    RunThree();
    // The menu lists the layers of the browsed step.
    QCOMPARE(window->layer_actions().size(), 2);
    QCOMPARE(window->layer_actions()[1]->text(), QString("1 oxide deposition"));
    QVERIFY(window->layer_actions()[1]->isChecked());
    window->layer_actions()[1]->trigger();  // hides it
    QVERIFY(window->live_view()->Active());  // the picture can't show it: draw live
    QVERIFY(WaitForGreen());
    QVERIFY(QTest::qWaitFor([&] { return draws->Last().options.hidden_slots.count(1) == 1; }, 5000));
    // The second step has a layer in slot 1 as well, so the hidden slot still means something
    // there.
    QTest::keyClick(window.get(), Qt::Key_Left);
    QVERIFY(QTest::qWaitFor([&] {
      const FrameRequest r = draws->Last();
      return r.snapshot && r.snapshot->step_number == 2 && r.options.hidden_slots.count(1) == 1;
    }, 5000));
    QVERIFY(!window->layer_actions()[1]->isChecked());
    window->layer_actions()[1]->trigger();  // shows it again
    // With the default camera and no hidden layer the stored picture shows the same thing, so live
    // drawing ends.
    QVERIFY(!window->live_view()->Active());
  }

  void TheStepListShowsAndFollowsTheSteps() {
    RunThree();
    QListWidget* list = window->step_list()->list();
    QCOMPARE(list->count(), 3);
    // Only the text around the time is compared, since the seconds differ from run to run.
    QVERIFY(list->item(0)->text().startsWith("001 Substrate  ("));
    QVERIFY(list->item(2)->text().endsWith(" s)"));
    QCOMPARE(list->currentRow(), 2);
    list->setCurrentRow(0);  // as a click does
    QCOMPARE(window->controller().current_image(), 0);
    QCOMPARE(window->windowTitle(), QString("001 Substrate"));
    QTest::keyClick(window.get(), Qt::Key_Right);
    QCOMPARE(list->currentRow(), 1);
    // A second run replaces the list.
    RunThree();
    QCOMPARE(list->count(), 3);
    // The first run used the numbers 001 to 003, and the counter goes on in the second.
    QVERIFY(list->item(0)->text().startsWith("004 Substrate"));
  }

  void OpenOnStartRunsAsTheMenusDo() {
    window->OpenOnStart("chip.gds", std::filesystem::path("three.txt"));
    QVERIFY(QTest::qWaitFor([&] { return !window->controller().running(); }, 10000));
    QCOMPARE(window->controller().step_images().size(), std::size_t{3});
    const QString opened = window->panel()->toPlainText();
    // The same run from the menus writes the same lines, timings aside.
    auto strip = [](QString text) {
      // Decimal numbers such as 0.012 become #, while whole numbers such as the 001 of a picture
      // stay and are still compared.
      static const QRegularExpression number(QStringLiteral("[0-9]+\\.[0-9]+"));
      return text.replace(number, QStringLiteral("#"));
    };
    // The old window goes first, because init() replaces the script that its services were built
    // on. init() is called by hand, as QtTest runs it only once per slot.
    window.reset();
    init();
    RunThree();
    QCOMPARE(strip(window->panel()->toPlainText()), strip(opened));
    // A bad layout gives the menu's message and runs nothing.
    window.reset();
    init();
    window->OpenOnStart("missing.gds", std::filesystem::path("three.txt"));
    QVERIFY(window->panel()->toPlainText().contains("no such layout"));
    // No wait is needed: the layout fails during the call, so no run has been started.
    QVERIFY(window->controller().step_images().empty());
  }
};

}  // namespace vorlen

// Supplies main() with a QApplication and runs the private slots as tests. The .moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(vorlen::LiveViewWindowTest)
#include "live_view_window_test.moc"
