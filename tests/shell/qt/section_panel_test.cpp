// The cross-section panel on the offscreen platform: dragging and typing the cut line,
// following the browsed step, the pointer's read-out, the faults and "Save section as…".

#include "shell/qt/section_panel.h"
#include "shell/qt/probe_view.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <QClipboard>
#include <QtTest/QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "section/snapshot_fixture.h"
#include "section/top_view.h"

namespace vorlen {
namespace {

using testing::LayerOf;
using testing::NodeField;

// A 20 x 10 um window: substrate to 1 um, an oxide line over 8 < x < 12 up to 1.5 um,
// its cover map as the engine keeps it. `raise` lifts the oxide (another step).
std::shared_ptr<const StructureSnapshot> Lines(std::int32_t step, float raise = 0.0f) {
  // 121 grid columns include a margin of 10 on each side, so the window itself has 101 columns.
  // Over 20 um that is 100 intervals of 0.2 um, the step the pixel arithmetic in the top view test
  // relies on.
  const Grid grid = testing::WindowGrid(20.0f, 10.0f, 121);
  auto snapshot = std::make_shared<StructureSnapshot>();
  snapshot->grid = grid;
  snapshot->step_number = step;
  snapshot->title = "step " + std::to_string(step);
  auto z = [](float v) { return [v](float, float) { return v; }; };
  // Both bounds are strict, so outside the line the oxide's top equals its bottom at 1.0 and the
  // layer has no thickness there. The tests beside the line, at x = 3, need this to find the
  // substrate alone.
  auto line = [raise](float x, float) { return x > 8.0f && x < 12.0f ? 1.5f + raise : 1.0f; };
  snapshot->layers.push_back(
      LayerOf(0, NodeField(grid, z(0.0f)), NodeField(grid, z(1.0f)), "SUB", 0.5f, 0.5f, 0.5f));
  snapshot->layers.push_back(
      LayerOf(1, NodeField(grid, z(1.0f)), NodeField(grid, line), "OX", 0.9f, 0.2f, 0.2f, 0.7f));
  auto cover = std::make_shared<GridArray<CoverCell>>(static_cast<std::size_t>(grid.NodeCount()),
                                                       CoverCell{});
  const auto& top = *snapshot->layers[1].top;
  // One pass over the oxide's top fills both fields. Where the oxide has no thickness its top is
  // also the substrate's top, so the height 1.0 is right for layer 0 as well. At x = 10 with no
  // raise the cell gets layer 1 and height 1.5.
  for (std::size_t i = 0; i < cover->size(); ++i) {
    (*cover)[i].layer = top[i] > 1.0f ? 1 : 0;
    (*cover)[i].height = top[i];
  }
  snapshot->cover = cover;
  return snapshot;
}

}  // namespace

// Each slot builds its own panel and snapshots, so the tests share no state and can run in any
// order or alone.
class SectionPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void StartsWithTheMiddleLineAndFollowsTheBrowsedStep() {
    SectionPanel panel;
    panel.resize(900, 700);
    panel.show();
    QVERIFY(panel.section() == nullptr);
    QVERIFY(!panel.save_button()->isEnabled());
    panel.ShowSnapshot(Lines(3));
    QVERIFY(panel.section() != nullptr);
    QCOMPARE(panel.section()->step_number, 3);
    // With no line set, the first snapshot gives a horizontal cut through the middle of the
    // window: y = 5 at both ends, 20 um long.
    QCOMPARE(panel.line().y0, panel.line().y1);
    QVERIFY(std::fabs(panel.line().y0 - 5.0) < 1e-5);
    QVERIFY(std::fabs(panel.line().x1 - panel.line().x0 - 20.0) < 1e-5);
    // Index 1 is the oxide. The cut at y = 5 crosses the line once, between x = 8 and 12, so its
    // area is a single piece.
    QCOMPARE(panel.regions()[1].size(), size_t{1});
    QVERIFY(panel.save_button()->isEnabled());

    // A line the user set stays when the next step is browsed.
    panel.SetLine({9.0, 1.0, 9.0, 9.0});
    panel.ShowSnapshot(Lines(4, 0.5f));
    QCOMPARE(panel.section()->step_number, 4);
    QCOMPARE(panel.line().x0, 9.0);
    // The distance runs from the first end of the cut: 4 um from (9, 1) towards (9, 9) is the
    // point (9, 5), inside the oxide line. Its top there is 1.5 + 0.5 = 2.0, which shows that the
    // new snapshot was cut and not the old one.
    const SectionProbe probe = ProbeSection(*panel.section(), 4.0);
    QVERIFY(std::fabs(probe.top[1] - 2.0) < 1e-6);
    QCOMPARE(panel.coordinate(3)->value(), 9.0);

    // A null snapshot means there is no step to show: the section goes away and saving is disabled
    // again.
    panel.ShowSnapshot(nullptr);
    QVERIFY(panel.section() == nullptr);
    QVERIFY(!panel.save_button()->isEnabled());
  }

  void DraggingOnTheTopViewSetsTheLine() {
    SectionPanel panel;
    panel.resize(900, 700);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.ShowSnapshot(Lines(2));
    SectionTopView* view = panel.top_view();
    // Widget positions are whole pixels, so each end can land half a pixel from the place asked
    // for. The limits below are therefore 1.5 pixels, converted to micrometres.
    const QPoint from = view->ToWidget(2.0, 3.0).toPoint();
    const QPoint to = view->ToWidget(18.0, 7.0).toPoint();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view, (from + to) / 2);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    // One pixel of the view in micrometres.
    const double pixel = 20.0 / view->ImageRect().width();
    const CutLine& line = panel.line();
    QVERIFY2(std::fabs(line.x0 - 2.0) < 1.5 * pixel, qPrintable(QString::number(line.x0)));
    QVERIFY(std::fabs(line.y0 - 3.0) < 1.5 * pixel);
    QVERIFY(std::fabs(line.x1 - 18.0) < 1.5 * pixel);
    QVERIFY(std::fabs(line.y1 - 7.0) < 1.5 * pixel);
    // The boxes hold three decimals while the line keeps the full value: an end at 2.0134 um reads
    // 2.013.
    QCOMPARE(panel.coordinate(0)->value(), std::round(line.x0 * 1000) / 1000);
    QVERIFY(panel.section() != nullptr);
    QCOMPARE(panel.section()->line.x0, line.x0);
    // A click without a drag keeps the line.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->ToWidget(10.0, 5.0).toPoint());
    QCOMPARE(panel.line().x0, line.x0);
  }

  void TypedEndsAndTheirFaults() {
    SectionPanel panel;
    panel.resize(900, 700);
    panel.show();
    panel.ShowSnapshot(Lines(2));
    // `values` are x0, y0, x1, y1 in the order of the coordinate boxes. `cut` tells whether a
    // section must exist afterwards, and saving has to be enabled exactly then.
    struct Case {
      double values[4];
      const char* message;
      bool cut;
    };
    // A line that is partly outside is cut and reported, while one that misses the window or has
    // no length leaves no section. The third case runs past the corner at (0, 0): x + y is -6 all
    // along it, and no point of the window has a negative sum.
    const Case cases[] = {
        {{1, 1, 19, 9}, "", true},
        {{-5, 5, 25, 5}, "The cut line was clipped to the window", true},
        {{-5, -1, -1, -5},
         "The cut line from (-5, -1) um to (-1, -5) um does not cross the window",
         false},
        {{4, 4, 4, 4}, "The cut line has no length", false},
    };
    for (const Case& c : cases) {
      // Setting the boxes is all it takes, with no step to apply them. The line passes through
      // mixtures of the old and new ends on the way, so the result is checked only after the
      // fourth value.
      for (int i = 0; i < 4; ++i) panel.coordinate(i)->setValue(c.values[i]);
      QCOMPARE(panel.message_label()->text(), QString(c.message));
      QCOMPARE(panel.section() != nullptr, c.cut);
      QCOMPARE(panel.save_button()->isEnabled(), c.cut);
    }
    // The last case left no section, so this also shows that the panel recovers from a fault once
    // valid ends are typed. The section then holds the clipped line, from 0 to 20, and not the
    // typed -5 to 25.
    panel.coordinate(0)->setValue(-5);
    panel.coordinate(1)->setValue(5);
    panel.coordinate(2)->setValue(25);
    panel.coordinate(3)->setValue(5);
    QVERIFY(panel.section() != nullptr);
    QVERIFY(std::fabs(panel.section()->line.x0) < 1e-5);
    QVERIFY(std::fabs(panel.section()->line.x1 - 20.0) < 1e-5);
  }

  void HoverShowsPlaceHeightAndThicknesses() {
    SectionPanel panel;
    panel.resize(900, 700);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.ShowSnapshot(Lines(2));
    panel.SetLine({0.0, 5.0, 20.0, 5.0});
    SectionCanvas* canvas = panel.canvas();
    const SectionView& view = canvas->view();
    // The pixel positions below come from this view, so the plot must have its real size first.
    QVERIFY(view.plot_width > 100);
    // The cut starts at x = 0 and runs along x, so the distance along it equals x. A height of 1.2
    // um lies inside the oxide, which reaches from 1.0 to 1.5.
    const QPoint over_line(static_cast<int>(std::lround(view.ToX(10.0))),
                           static_cast<int>(std::lround(view.ToY(1.2))));
    QTest::mouseMove(canvas, over_line);
    const QString text = panel.hover_label()->text();
    QVERIFY2(text.startsWith("10.0"), qPrintable(text));
    QVERIFY2(text.contains("height 1.2"), qPrintable(text));
    // The unit follows the thickness: the substrate's 1 um is given in micrometres, the oxide's
    // 0.5 um as 500.0 nm.
    QVERIFY2(text.contains("SUB film 1.000 um"), qPrintable(text));
    QVERIFY2(text.contains("OX film 500.0 nm"), qPrintable(text));
    // The same height at x = 3 is above the structure, where the oxide has no thickness and must
    // not be named.
    const QPoint beside(static_cast<int>(std::lround(view.ToX(3.0))), over_line.y());
    QTest::mouseMove(canvas, beside);
    QVERIFY2(!panel.hover_label()->text().contains("OX film"),
             qPrintable(panel.hover_label()->text()));
    QTest::mouseMove(canvas, QPoint(2, 2));  // outside the plot
    QVERIFY(panel.hover_label()->text().isEmpty());
  }

  void ClickListsTheLayersThereAndFollowsTheStep() {
    SectionPanel panel;
    panel.resize(900, 700);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.ShowSnapshot(Lines(2));
    panel.SetLine({0.0, 5.0, 20.0, 5.0});
    QVERIFY(!panel.probe_view()->copy_button()->isEnabled());
    SectionCanvas* canvas = panel.canvas();
    const SectionView& view = canvas->view();
    const int y = static_cast<int>(std::lround(view.ToY(0.5)));
    // Over the oxide line, at any height of the drawing: the whole column is listed.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(std::lround(view.ToX(10.0))), y));
    const QString over = panel.probe_view()->text();
    QVERIFY2(over.startsWith("Step 2 (step 2) at x = "), qPrintable(over));
    // Layers are listed from the top down, with tabs between the columns, and the thickness is top
    // minus bottom: 1.5 - 1 = 0.5.
    QVERIFY2(over.contains("layer\tbottom_um\ttop_um\tthickness_um\n"
                           "OX film\t1\t1.5\t0.5\n"
                           "SUB film\t0\t1\t1\n"),
             qPrintable(over));
    QVERIFY(panel.probe_view()->copy_button()->isEnabled());
    panel.probe_view()->copy_button()->click();
    QCOMPARE(QApplication::clipboard()->text(), over);
    // The next step shows the same point on it.
    panel.ShowSnapshot(Lines(3, 0.25f));
    // The panel keeps the clicked point and lists it again without another click. The raised oxide
    // now ends at 1.5 + 0.25 = 1.75, so it is 0.75 thick.
    QVERIFY2(panel.probe_view()->text().contains("OX film\t1\t1.75\t0.75\n"),
             qPrintable(panel.probe_view()->text()));
    // Beside the line only the substrate is there.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(std::lround(view.ToX(3.0))), y));
    QVERIFY(!panel.probe_view()->text().contains("OX film"));
    QVERIFY(panel.probe_view()->text().contains("SUB film\t0\t1\t1\n"));
  }

  void SaveSectionAsWritesEveryFormat() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vorlen_section_panel_" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(dir);
    SectionPanel panel;
    panel.ShowSnapshot(Lines(5));
    // The chooser stands in for the save dialog and captures this by reference, so each value
    // assigned here is what the next click on the button receives.
    std::optional<std::filesystem::path> answer;
    panel.SetSavePathChooser([&](QWidget*) { return answer; });
    struct Case {
      const char* name;
      const char* written;
      const char* magic;
    };
    // The extension picks the format whatever its case, and a name without one gets ".svg" added.
    // In the PNG entry the hex escape ends before the P, which is not a hex digit.
    const Case cases[] = {{"a.svg", "a.svg", "<?xml"},
                          {"b.PNG", "b.PNG", "\x89PNG"},
                          {"c.pdf", "c.pdf", "%PDF-"},
                          {"d.csv", "d.csv", "distance_um"},
                          {"e", "e.svg", "<?xml"}};
    for (const Case& c : cases) {
      answer = dir / c.name;
      QTest::mouseClick(panel.save_button(), Qt::LeftButton);
      std::ifstream in(dir / c.written, std::ios::binary);
      // If the file is missing, the read leaves these zero bytes in place and the comparison with
      // the magic fails, so no separate check for existence is needed.
      std::string head(16, '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      QVERIFY2(head.rfind(c.magic, 0) == 0, c.name);
    }
    answer.reset();  // cancel
    QTest::mouseClick(panel.save_button(), Qt::LeftButton);
    // The folder "missing" is never created, so the file cannot be opened: the call returns false
    // and the panel shows the reason.
    QVERIFY(!panel.SaveSection(dir / "missing" / "x.svg"));
    QVERIFY(panel.message_label()->text().startsWith("Could not write the section"));
    std::filesystem::remove_all(dir);
  }

  void TopViewShowsTheCoverColours() {
    const auto snapshot = Lines(2);
    const TopView view = MakeTopView(*snapshot);
    QCOMPARE(view.width, 101);  // window columns of 121 minus two margins of 10
    QCOMPARE(view.height, 51);
    // Pixel rows count down from y_max, one pixel per 0.2 um. For (10, 5) that is column 50 and
    // row 25, so index 25 * 101 + 50 = 2575.
    const auto at = [&](double x, double y) {
      const int col = static_cast<int>(std::lround((x - view.bounds.x_min) / 0.2));
      const int row = static_cast<int>(std::lround((view.bounds.y_max - y) / 0.2));
      return view.pixels[static_cast<std::size_t>(row) * view.width + col];
    };
    // Red oxide on top (high: full colour), grey substrate beside it (low: darker).
    QCOMPARE(at(10.0, 5.0), 0xFFE53333u);
    // The substrate's grey of 0.5 would be about 127 at full brightness; 0x39 is 57, roughly 45 %
    // of it.
    QCOMPARE(at(3.0, 5.0), 0xFF393939u);
  }
};

}  // namespace vorlen

QTEST_MAIN(vorlen::SectionPanelTest)
#include "section_panel_test.moc"
