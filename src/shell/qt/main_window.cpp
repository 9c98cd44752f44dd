/*
 * Builds the main window and joins the user's input to a RunController: menu items, arrow keys and
 * the close button call the controller, which answers through the window's own methods for
 * choosing files, setting menus and showing pictures. The constructor makes the widgets;
 * Initialize then creates the system, the controller and what depends on them, so much of the code
 * tests for a null controller or live view. The structure of the browsed step is looked up afresh
 * for the live view, the probe, the measurements, the sections and the export. A sweep runs on a
 * thread of its own and reports back through queued calls.
 */
#include "shell/qt/main_window.h"
#include "shell/qt/section_hook.h"

#include <algorithm>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QWheelEvent>

#include "base/debug_trace.h"
#include "base/version.h"
#include "measure/probe.h"
#include "shell/image_export.h"
#include "shell/live_pick.h"
#include "shell/qt/export_action.h"
#include "shell/qt/live_view.h"
#include "shell/qt/sweep_dialog.h"
#include "shell/qt/measurements_dock.h"
#include "shell/qt/probe_view.h"
#include "shell/qt/panel_log_sink.h"
#include "shell/qt/watch_action.h"
#include "shell/qt/render_area.h"
#include "shell/qt/step_list.h"
#include "shell/window_layout.h"

namespace vorlen {

namespace {

constexpr const char* kCaption = "Vorlen";
constexpr const char* kVersion = kVorlenVersion;
constexpr int kProcessFileVersion = 4;  // the version the process-file reader requires

// A modal file dialog of the given modes; nullopt on cancel.
std::optional<std::filesystem::path> RunFileDialog(QWidget* parent, const QString& title,
                                                   const QString& filter,
                                                   const QString& default_suffix,
                                                   const QString& folder,
                                                   QFileDialog::FileMode file_mode,
                                                   QFileDialog::AcceptMode accept_mode) {
  QFileDialog dialog(parent, title, folder, filter);
  dialog.setFileMode(file_mode);
  dialog.setAcceptMode(accept_mode);
  dialog.setDefaultSuffix(default_suffix);
  // An accepted dialog without a selected file counts as a cancel, so front() below is not called
  // on an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

// The dialogs and boxes here run in exec(), which blocks the caller but spins an event loop of its
// own. Queued calls to the window can therefore arrive while one of them is open.
class QtWindowServices : public WindowServices {
 public:
  std::optional<std::filesystem::path> OpenFile(QWidget* parent, const QString& title,
                                                const QString& filter,
                                                const QString& default_suffix,
                                                const QString& folder) override {
    return RunFileDialog(parent, title, filter, default_suffix, folder, QFileDialog::ExistingFile,
                         QFileDialog::AcceptOpen);
  }
  std::optional<std::filesystem::path> SaveFile(QWidget* parent, const QString& title,
                                                const QString& filter,
                                                const QString& default_suffix,
                                                const QString& folder) override {
    return RunFileDialog(parent, title, filter, default_suffix, folder, QFileDialog::AnyFile,
                         QFileDialog::AcceptSave);
  }
  void ShowMessageBox(QWidget* parent, const QString& caption, const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
  }
  void Quit() override { QCoreApplication::quit(); }
};

QString ToQString(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

std::unique_ptr<WindowServices> MakeQtWindowServices() {
  return std::make_unique<QtWindowServices>();
}

QString MainWindow::AboutCaption() {
  return QStringLiteral("%1 %2").arg(QLatin1String(kCaption), QLatin1String(kVersion));
}

QString MainWindow::AboutText() {
  return QStringLiteral("Vorlen: software to render semicon process cross sections ") +
         QStringLiteral("\n\nFor process file version %1").arg(kProcessFileVersion);
}

// controller_ is still null throughout the constructor and until Initialize succeeds. The menu
// handlers that use it unchecked rely on their items being disabled below; About, the one enabled
// at once, does not need it.
MainWindow::MainWindow(std::unique_ptr<WindowServices> services, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      sink_(std::make_shared<PanelLogSink>()),
      log_(sink_),
      worker_log_(sink_),
      gds_folder_(QDir::currentPath()),
      process_folder_(QDir::currentPath()) {
  // A caption, a system menu and a minimise button; no maximise, no sizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QLatin1String(kCaption));
  setFocusPolicy(Qt::StrongFocus);

  client_ = new QWidget(this);
  client_->setFocusPolicy(Qt::NoFocus);
  setCentralWidget(client_);
  render_area_ = new RenderArea(
      [this]() -> const StepImage* { return controller_ ? controller_->CurrentPicture() : nullptr; },
      client_);

  panel_ = new QPlainTextEdit(client_);
  panel_->setReadOnly(true);
  panel_->setUndoRedoEnabled(false);
  // Neither the panel nor the client widget takes the keyboard focus, so the arrow keys reach
  // keyPressEvent of the window and browse the pictures.
  panel_->setFocusPolicy(Qt::NoFocus);
  panel_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Fontconfig's "monospace" (DejaVu Sans Mono on Debian) stands in for Consolas.
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setFixedPitch(true);
  mono.setPixelSize(14);
  panel_->setFont(mono);
  QPalette palette = panel_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, Qt::white);
    palette.setColor(group, QPalette::Text, Qt::black);
  }
  panel_->setPalette(palette);
  // Mouse presses on a text edit go to its viewport, not to the edit itself, so the filter has to
  // sit there to see them.
  panel_->viewport()->installEventFilter(this);
  sink_->SetPanel(panel_);

  QStatusBar* status = statusBar();
  status->setSizeGripEnabled(false);
  QFont status_font = status->font();
  status_font.setPixelSize(11);
  status->setFont(status_font);
  // Right edges at 80, 600, 680 and the window's width.
  const int widths[4] = {80, 520, 80, 0};
  const char* texts[4] = {"GDS file:", "Not loaded", "Process file:", "Not loaded"};
  for (int i = 0; i < 4; ++i) {
    status_parts_[i] = new QLabel(QLatin1String(texts[i]), status);
    status_parts_[i]->setFont(status_font);
    // A caption wider than its part (the status font is not the one the widths were
    // chosen for) widens the part rather than losing its last letters.
    if (widths[i] > 0) {
      status_parts_[i]->setFixedWidth(std::max(widths[i], status_parts_[i]->sizeHint().width()));
    }
    // The first three parts have stretch 0 and keep their fixed width; the last, given as width 0,
    // has stretch 1 and takes what is left for the process file's path.
    status->addWidget(status_parts_[i], widths[i] > 0 ? 0 : 1);
  }

  step_list_ = new StepList(this);
  addDockWidget(Qt::RightDockWidgetArea, step_list_);
  // Below the steps, shown once a measurement file is loaded.
  measurements_ = new MeasurementsDock(this);
  addDockWidget(Qt::RightDockWidgetArea, measurements_);
  measurements_->hide();
  probe_dock_ = new QDockWidget(QStringLiteral("Probe"), this);
  probe_dock_->setObjectName(QStringLiteral("probe"));
  probe_dock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
  probe_ = new ProbeView(probe_dock_);
  probe_dock_->setWidget(probe_);
  addDockWidget(Qt::RightDockWidgetArea, probe_dock_);
  probe_dock_->hide();
  connect(step_list_, &StepList::StepChosen, this, [this](int index) {
    if (controller_) controller_->BrowseTo(index);
  });

  // The order of these texts must match the values of MenuItem, which serve as indices into
  // actions_. Moving a text without its enumerator would tie a handler to the wrong item.
  const char* items[5] = {"&Save images", "&Run Process", "&Stop", "&Load GDSII", "&About"};
  for (int i = 0; i < 5; ++i) actions_[i] = menuBar()->addAction(QLatin1String(items[i]));
  for (QAction* a : actions_) a->setEnabled(false);
  actions_[static_cast<int>(MenuItem::kAbout)]->setEnabled(true);
  export_action_ = new ExportAction(
      this, menuBar(), action(MenuItem::kRunProcess),
      [this]() -> std::optional<StructureSnapshot> {
        // The structure is copied out of the shared pointer, so the export works on its own copy,
        // whatever happens to the history while its file dialog is open.
        const auto shown = BrowsedSnapshot();
        if (!shown) return std::nullopt;
        return *shown;
      },
      log_);
  export_action_->SetAbsentText([this] { return BrowsedNotKept(); });
  connect(action(MenuItem::kSaveImages), &QAction::triggered, this,
          [this] { controller_->HandleSaveImages(); });
  connect(action(MenuItem::kRunProcess), &QAction::triggered, this,
          [this] { controller_->HandleRun(); });
  connect(action(MenuItem::kStop), &QAction::triggered, this, [this] { controller_->HandleStop(); });
  connect(action(MenuItem::kLoadGdsii), &QAction::triggered, this,
          [this] { controller_->HandleLoadGds(); });
  connect(action(MenuItem::kAbout), &QAction::triggered, this, [this] { ShowAbout(); });

  // eventFilter uses these three for different ends: a resize of the client or the status bar lays
  // the window out again, a wheel turn over the render area may go to the panel, and a mouse press
  // on any of them returns the focus to the window.
  client_->installEventFilter(this);
  status->installEventFilter(this);
  render_area_->installEventFilter(this);

  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->geometry() : QRect(0, 0, 1200, 800);
  const WindowGeometry geometry = MainWindowGeometry(available.width(), available.height());
  setFixedSize(geometry.width, geometry.height);
  // The geometry is worked out from the screen's size alone, so the screen's origin is added here.
  // On a primary screen that begins at x = 1920, a geometry.x of 100 puts the window at 2020.
  move(available.x() + geometry.x, available.y() + geometry.y);
}

MainWindow::~MainWindow() {
  // A sweep ends after the step it runs.
  sweep_stop_.RequestStop();
  // The thread's body uses sweep_stop_, sweep_done_ and the window itself, so it has to end before
  // any of them goes. Destroying a std::thread that is still joinable would also terminate the
  // program.
  if (sweep_thread_.joinable()) sweep_thread_.join();
  // No worker may outlive the window: one still in a step finishes it first.
  workers_.FinishAll();
  // The controller goes before the system it uses; no line reaches the panel after this.
  controller_.reset();
  system_.reset();
  sink_->SetPanel(nullptr);
}

// Returns false after a message box when no system could be made. controller_ then stays null, and
// closing the window quits directly. Calls such as OpenOnStart, which use the controller
// unchecked, need a true result first.
bool MainWindow::Initialize(const RunSystemFactory& factory) {
  std::string error;
  system_ = factory ? factory(log_, &error) : nullptr;
  if (!system_) {
    // Also reached without a factory: nothing has filled in a reason then, and the box would
    // otherwise be blank.
    if (error.empty()) error = "Could not initialize graphics";
    services_->ShowMessageBox(this, QLatin1String(kCaption), QString::fromStdString(error));
    return false;
  }
  controller_ = std::make_unique<RunController>(*this, *system_, log_, &worker_log_);
  controller_->UpdateMenus();
  // The history serves the live view, the cross-sections and the exports (none of which
  // needs GL), and with it Watch re-runs from the first change.
  controller_->KeepHistory();
  section_ = new SectionHook(*this, [this] { return BrowsedSnapshot(); },
                             [this] { return BrowsedNotKept(); });
  watch_ = new WatchAction(menuBar(), *controller_, this, statusBar());
  // Without a drawer factory there is neither a live view nor a View menu, and the render area
  // keeps to the stored pictures. The methods below test live_view_ or view_menu_ for null for
  // this reason.
  if (drawer_factory_) {
    live_view_ = new LiveView([this] { return BrowsedSnapshot(); }, drawer_factory_, this);
    render_area_->SetLiveView(live_view_);
    render_area_->SetClickHandler([this](QPointF at) { ProbeRenderArea(at); });
    BuildViewMenu();
  }
  // After the specified items and menus, so their order stays as it is.
  QMenu* file_menu = menuBar()->addMenu(QStringLiteral("&File"));
  load_measurements_ = file_menu->addAction(QStringLiteral("Load &measurements\u2026"));
  connect(load_measurements_, &QAction::triggered, this, [this] {
    const auto path = Choose(QStringLiteral("Load measurements"),
                             QStringLiteral("Text Files (*.txt)"), QStringLiteral("txt"),
                             process_folder_);
    if (path) LoadMeasurements(*path);
  });
  sweep_ = file_menu->addAction(QStringLiteral("&Sweep\u2026"));
  connect(sweep_, &QAction::triggered, this, [this] {
    // Both paths are set by ShowGdsPath and ShowProcessPath, which the controller calls, so until
    // then there is nothing a sweep could vary.
    if (!gds_path_ || !process_path_) {
      services_->ShowMessageBox(this, QLatin1String(kCaption),
                                QStringLiteral("Run a process first: a sweep varies its arguments."));
      return;
    }
    SweepDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) StartSweep(dialog.Vary());
  });
  log_.AddLine(
      "Select menu \"Load GDS\" to load a GDSII database and then menu \"Run Process\" to "
      "select and run a process file");
  LayOut();
  return true;
}

// The central widget's height leaves out the status bar, while LayoutClient takes the height with
// the bar included and the bar's share of it. A client of 700 pixels above a bar of 20 passes 720
// and 20; a hidden bar counts as 0.
void MainWindow::LayOut() {
  const int w = client_->width();
  const int status_height = statusBar()->isHidden() ? 0 : statusBar()->height();
  const ClientLayout layout = LayoutClient(client_->height() + status_height, status_height);
  render_area_->setGeometry(0, 0, w, layout.render_height);
  panel_->setGeometry(0, layout.render_height, w, layout.panel_height);
}

void MainWindow::BuildViewMenu() {
  view_menu_ = menuBar()->addMenu(QStringLiteral("&View"));
  reset_view_ = view_menu_->addAction(QStringLiteral("&Reset view"));
  reset_view_->setShortcut(Qt::Key_Home);
  connect(reset_view_, &QAction::triggered, this, [this] { live_view_->Reset(); });
  heights_ = view_menu_->addAction(QStringLiteral("Height &markers"));
  heights_->setCheckable(true);
  // toggled is emitted for setChecked in code as well as for a click, so code that only brings the
  // check mark up to date has to block the signal, as RefreshBrowsed does.
  connect(heights_, &QAction::toggled, this, [this](bool on) { live_view_->SetHeightsShown(on); });
  legend_ = view_menu_->addAction(QStringLiteral("&Legend"));
  legend_->setCheckable(true);
  connect(legend_, &QAction::toggled, this, [this](bool on) { live_view_->SetLegendShown(on); });
  // This separator and the next one enclose the layer items. RefreshLayerActions finds their place
  // by this one, so nothing else should be added between the two.
  layers_separator_ = view_menu_->addSeparator();
  view_menu_->addSeparator();
  save_view_ = view_menu_->addAction(QStringLiteral("&Save view as..."));
  connect(save_view_, &QAction::triggered, this, [this] {
    const auto path = services_->SaveFile(this, QStringLiteral("Save view as"),
                                          QStringLiteral("PNG Files (*.png)"),
                                          QStringLiteral("png"), process_folder_);
    // The dialog took the focus; giving it back lets the arrow keys browse again, also after a
    // cancel.
    setFocus();
    if (path && !SaveView(*path)) {
      services_->ShowMessageBox(this, QLatin1String(kCaption),
                                QStringLiteral("Could not save the view as %1").arg(ToQString(*path)));
    }
  });
  RefreshLayerActions();
}

// Replaces the layer items with those of the browsed step. With no structure to show, the old
// items are still removed and the space between the separators stays empty.
void MainWindow::RefreshLayerActions() {
  if (view_menu_ == nullptr) return;
  for (QAction* a : layer_actions_) {
    view_menu_->removeAction(a);
    // deleteLater leaves the deletion to the event loop, so an item is not destroyed while a
    // signal of its own may still be on the stack.
    a->deleteLater();
  }
  layer_actions_.clear();
  const auto snapshot = BrowsedSnapshot();
  if (snapshot == nullptr) return;
  // With the old items gone, the entry after the layers separator is the second separator: reset,
  // heights and legend are at 0 to 2, the layers separator is at 3 and the second at 4. Inserting
  // each item before that same entry keeps the layers in the snapshot's order.
  QAction* before = view_menu_->actions().value(view_menu_->actions().indexOf(layers_separator_) + 1);
  for (const LayerSnapshot& layer : snapshot->layers) {
    const std::string& name = layer.legend_name.empty() ? layer.material : layer.legend_name;
    auto* action = new QAction(
        QStringLiteral("%1 %2").arg(layer.slot).arg(QString::fromStdString(name)), view_menu_);
    action->setCheckable(true);
    // The check mark is set before the connect below, so restoring a layer's state does not call
    // SetLayerHidden and request a frame. Hidden slots live in the live view's options and so
    // outlast these items.
    action->setChecked(live_view_->options().hidden_slots.count(layer.slot) == 0);
    const std::int32_t slot = layer.slot;
    connect(action, &QAction::toggled, this,
            [this, slot](bool shown) { live_view_->SetLayerHidden(slot, !shown); });
    view_menu_->insertAction(before, action);
    layer_actions_.push_back(action);
  }
}

// Turns a click into a point of the structure in one of two ways, depending on what the area
// shows. For a live frame, the pick gets the same options, view, size and text scale that LiveView
// puts into its frame requests, so the pixel means what the user sees. For a stored picture, the
// click is first mapped to a pixel of that picture, and the file's default options apply instead
// of the user's.
void MainWindow::ProbeRenderArea(QPointF at) {
  const auto snapshot = BrowsedSnapshot();
  if (live_view_ != nullptr && snapshot == nullptr) {
    if (const std::string line = BrowsedNotKept(); !line.empty()) log_.AddLine(line);
  }
  if (live_view_ == nullptr || snapshot == nullptr) return;
  std::optional<LayoutPoint> point;
  if (live_view_->Active()) {
    point = PickStructurePoint(*snapshot, live_view_->options(), live_view_->view(),
                               live_view_->width(), live_view_->height(), live_view_->TextScale(),
                               at.x(), at.y());
  } else if (const StepImage* picture = controller_->CurrentPicture()) {
    // The stored picture, taken with the file's camera.
    if (const auto pixel = render_area_->PicturePixelAt(at)) {
      point = PickPicturePoint(*snapshot, live_view_->defaults(), picture->width, picture->height,
                               pixel->x(), pixel->y());
    }
  }
  DebugTrace("Probe at pixel ({}, {}) of {} x {}: {}", at.x(), at.y(), live_view_->width(),
             live_view_->height(), point ? "a point of the structure" : "nothing");
  if (!point) return;  // the background: nothing to list
  probe_->Show(ProbeSnapshot(*snapshot, point->x, point->y));
  probe_dock_->show();
}

void MainWindow::LoadMeasurements(const std::filesystem::path& file) {
  measurements_->SetFile(file);
  measurements_->show();
  RefreshMeasurements();
}

// Does nothing until a measurement file has been loaded. The process is passed as null while the
// history has no inputs, and the snapshot as null when the browsed step has no structure.
void MainWindow::RefreshMeasurements() {
  if (measurements_ == nullptr || !measurements_->file()) return;
  const RunHistory* history = controller_ ? &controller_->history() : nullptr;
  const ProcessFile* process =
      history != nullptr && history->has_inputs() ? &history->process() : nullptr;
  // Held in a local so that the raw pointer passed to Show stays valid for the whole call.
  const auto snapshot = BrowsedSnapshot();
  measurements_->Show(process, snapshot.get(), log_, QString::fromStdString(BrowsedNotKept()));
}

void MainWindow::RefreshBrowsed() {
  RefreshMeasurements();
  if (controller_ != nullptr) {
    // Once per picture browsed to: its step's structure is not kept, so the 3-D view, the
    // probe and the rest have nothing of it.
    const std::int32_t current = controller_->current_image();
    if (current != said_not_kept_) {
      const std::string line = BrowsedNotKept();
      // Remembers the picture whose line was logged. If picture 3 is not kept, its line appears
      // once and further refreshes at 3 skip it; browsing to a kept picture 4 sets -1, so a return
      // to 3 logs the line again.
      said_not_kept_ = line.empty() ? -1 : current;
      if (!line.empty()) log_.AddLine(line);
    }
    QStringList rows;
    const auto& images = controller_->step_images();
    const auto& seconds = controller_->step_seconds();
    // The list of times may be shorter than the list of pictures; a row without a time gets 0.0.
    for (std::size_t i = 0; i < images.size(); ++i) {
      rows.push_back(StepRow(QString::fromStdString(images[i].name),
                             i < seconds.size() ? seconds[i] : 0.0));
    }
    step_list_->SetSteps(rows, images.empty() ? -1 : controller_->current_image());
  }
  if (live_view_ == nullptr) return;
  if (const LayerStack* stack = controller_ ? controller_->stack() : nullptr) {
    LiveViewOptions defaults;
    defaults.camera_angle = stack->process.camera_angle;
    defaults.window_dx = stack->process.window_dx;
    defaults.window_dy = stack->process.window_dy;
    defaults.show_heights = stack->process.show_heights != 0.0f;
    defaults.show_legend = stack->process.show_legend != 0.0f;
    // The file's values are compared with the view's defaults, not with its current options. The
    // user's camera and switches thus survive browsing and re-runs, until a file brings other
    // values.
    if (!(defaults == live_view_->defaults())) {
      // A new process file: its camera and flags become the view's defaults.
      live_view_->SetDefaults(defaults);
      // SetDefaults has already put both flags into the live view's options. Unblocked, setChecked
      // would emit toggled and send them through SetHeightsShown and SetLegendShown again, each of
      // which redraws.
      const QSignalBlocker block_heights(heights_);
      const QSignalBlocker block_legend(legend_);
      heights_->setChecked(defaults.show_heights);
      legend_->setChecked(defaults.show_legend);
    }
  }
  RefreshLayerActions();
  live_view_->StructureChanged();
}

// Null before Initialize, before the first picture, and when the controller has no structure for
// the browsed step. Callers should hold the returned pointer while they use the structure, since
// it shares the ownership.
std::shared_ptr<const StructureSnapshot> MainWindow::BrowsedSnapshot() const {
  if (controller_ == nullptr || controller_->step_images().empty()) return nullptr;
  return controller_->StepStructure(controller_->current_image());
}

// Companion of BrowsedSnapshot: the text that explains a null snapshot, or an empty string when
// there is nothing to say. Callers test for empty before logging it.
std::string MainWindow::BrowsedNotKept() const {
  if (controller_ == nullptr || controller_->step_images().empty()) return {};
  return controller_->NotKeptLine(controller_->current_image());
}

// Saves the camera's current view, not the stored picture, and returns only once the frame has
// come. False means that there was no live view or structure, or that the PNG could not be
// written.
bool MainWindow::SaveView(const std::filesystem::path& path) {
  if (live_view_ == nullptr || BrowsedSnapshot() == nullptr) return false;
  QEventLoop loop;
  bool written = false;
  bool answered = false;
  // The callback refers to locals of this method, so the method must not return before it has run.
  // LiveView calls it from Deliver, which reaches this thread as a queued call; that is why an
  // event loop has to run here.
  live_view_->DrawFullFrame([&](const StepImage& image) {
    written = WritePng(image, path);
    answered = true;
    loop.quit();
  });
  // A quit() before exec() has no effect, so after an answer that came at once the loop would wait
  // for a second one that never comes.
  if (!answered) loop.exec();
  return written;
}

void MainWindow::OpenOnStart(const std::filesystem::path& layout,
                             const std::optional<std::filesystem::path>& process) {
  // With the preset in place, ChooseGdsFile returns it instead of opening a dialog. It holds just
  // for the length of the call, so a later use of the menu item asks again.
  preset_gds_ = layout;
  controller_->HandleLoadGds();
  preset_gds_.reset();
  // A layout that did not load leaves no database, and the process file is then not run.
  if (process && controller_->database() != nullptr) {
    preset_process_ = process;
    controller_->HandleRun();
    preset_process_.reset();
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == client_ || watched == statusBar()) && event->type() == QEvent::Resize) LayOut();
  // Over a structure the wheel zooms the live view; otherwise it scrolls the panel.
  if (watched == render_area_ && event->type() == QEvent::Wheel && !render_area_->CanNavigate()) {
    ScrollPanel(static_cast<QWheelEvent*>(event));
    // The turn ends here, so the render area does not handle it too. Mouse presses, by contrast,
    // go on to their widget after the focus has moved.
    return true;
  }
  // A click anywhere leaves the keyboard with the window, so the arrows keep browsing.
  if (event->type() == QEvent::MouseButtonPress) setFocus(Qt::MouseFocusReason);
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (controller_ && event->key() == Qt::Key_Left) {
    controller_->BrowseLeft();
  } else if (controller_ && event->key() == Qt::Key_Right) {
    controller_->BrowseRight();
  } else {
    QMainWindow::keyPressEvent(event);
    return;
  }
  event->accept();
}

void MainWindow::wheelEvent(QWheelEvent* event) { ScrollPanel(event); }

void MainWindow::ScrollPanel(QWheelEvent* event) {
  // Wheel turns outside the panel scroll the panel, as they would over it.
  wheel_remainder_ += event->angleDelta().y();
  // High-resolution wheels send parts of a notch, which is 120 units. Three turns of 50 add up to
  // 50, 100 and 150: the third gives one notch and leaves 30 for later. Division truncates towards
  // zero, so -150 likewise gives -1 and leaves -30.
  const int notches = wheel_remainder_ / QWheelEvent::DefaultDeltasPerStep;
  wheel_remainder_ -= notches * QWheelEvent::DefaultDeltasPerStep;
  if (notches != 0) {
    QScrollBar* bar = panel_->verticalScrollBar();
    // A positive turn is away from the user and moves towards older lines, hence the minus. With 3
    // lines per notch and a single step of 1, one notch lowers the bar's value by 3.
    bar->setValue(bar->value() - notches * QApplication::wheelScrollLines() * bar->singleStep());
  }
  event->accept();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window stays until the controller says so: a running step is finished and
  // captured first.
  event->ignore();
  if (controller_) {
    // HandleClose decides when to quit, and the end comes through Quit() below. Without a
    // controller no run can be going on, so the other branch quits at once.
    controller_->HandleClose();
  } else {
    services_->Quit();
  }
}

void MainWindow::ShowAbout() { services_->ShowMessageBox(this, AboutCaption(), AboutText()); }

// folder is both input and output: the dialog opens there, and a chosen file's folder replaces it
// for the next time, while a cancel leaves it alone. GDS files have a folder of their own; process
// files, measurements and saved views start from process_folder_.
std::optional<std::filesystem::path> MainWindow::Choose(const QString& title, const QString& filter,
                                                        const QString& suffix, QString& folder) {
  auto path = services_->OpenFile(this, title, filter, suffix, folder);
  if (path) folder = QFileInfo(ToQString(*path)).absolutePath();
  setFocus();
  return path;
}

std::optional<std::filesystem::path> MainWindow::ChooseProcessFile() {
  // Set by OpenOnStart and OpenVariant around HandleRun, so that a run they start takes the same
  // path as one from the menu, without the question.
  if (preset_process_) return preset_process_;
  return Choose(QStringLiteral("Open process file"), QStringLiteral("Text Files (*.txt)"),
                QStringLiteral("txt"), process_folder_);
}

std::optional<std::filesystem::path> MainWindow::ChooseGdsFile() {
  if (preset_gds_) return preset_gds_;
  return Choose(QStringLiteral("Open GDS file"), QStringLiteral("GDS Files (*.gds)"),
                QStringLiteral("gds"), gds_folder_);
}

bool MainWindow::StartWorker(std::function<void()> body) {
  return workers_.StartWorker(std::move(body));
}

void MainWindow::SendStepDone(std::function<void()> done) { workers_.Send(std::move(done)); }

void MainWindow::SetMenus(const MenuState& menus) {
  action(MenuItem::kSaveImages)->setEnabled(menus.save_images);
  // Export follows Save images, so both are enabled and disabled together.
  export_action_->SetEnabled(menus.save_images);
  action(MenuItem::kRunProcess)->setEnabled(menus.run_process);
  action(MenuItem::kStop)->setEnabled(menus.stop);
  action(MenuItem::kLoadGdsii)->setEnabled(menus.load_gdsii);
  action(MenuItem::kAbout)->setEnabled(menus.about);
  // Initialize updates the menus before it makes watch_, so the pointer can still be null here.
  if (watch_) watch_->UpdateEnabled();
}

void MainWindow::ShowGdsPath(const std::filesystem::path& path) {
  status_parts_[1]->setText(ToQString(path));
  // Besides the status bar text, the path is kept as an input for a later sweep; StartSweep
  // refuses to run without it.
  gds_path_ = path;
}

void MainWindow::ShowProcessPath(const std::filesystem::path& path) {
  status_parts_[3]->setText(ToQString(path));
  process_path_ = path;
}

namespace {

// The sweep thread's lines reach the panel through the window's event loop and never
// wait for it; lines sent after the window has gone are dropped.
class QueuedPanelSink final : public LogSink {
 public:
  explicit QueuedPanelSink(MainWindow* window) : window_(window) {}
  void Append(std::string_view line) override {
    QPointer<MainWindow> window = window_;
    // The line is copied into a string because the view need not outlive this call. The lambda
    // runs on the window's thread, the one on which the panel's widget may be used.
    QMetaObject::invokeMethod(
        window_, [window, text = std::string(line)] {
          if (window) window->log().AddLine(text);
        },
        Qt::QueuedConnection);
  }
  // Empty, so a sweep cannot wipe the lines already in the panel.
  void Clear() override {}

 private:
  MainWindow* window_;
};

}  // namespace

// Returns false, with nothing started, when a path is missing, a sweep is under way or there is
// nothing to vary. Otherwise it gathers the inputs on the window's thread, starts the sweep thread
// and returns without waiting; FinishSweep takes up the result.
bool MainWindow::StartSweep(const std::vector<std::string>& vary) {
  if (!gds_path_ || !process_path_ || sweeping() || vary.empty()) return false;
  // A thread that has ended still counts as joinable until joined, and assigning a new one over it
  // would terminate the program.
  if (sweep_thread_.joinable()) sweep_thread_.join();
  WindowSweep sweep;
  sweep.layout = *gds_path_;
  sweep.process = *process_path_;
  sweep.measure = measurements_->file();
  sweep.vary = vary;
  sweep.out = NewSweepFolder(sweep.process);
  if (system_) sweep.colors = system_->Colors();
  // Both flags are reset before the thread starts; done afterwards, the reset could undo what a
  // short sweep had already set.
  sweep_done_ = false;
  sweep_stop_.Reset();
  sweep_->setEnabled(false);
  // sweep is captured by value, so loading another layout or process file meanwhile does not
  // change what the thread reads.
  sweep_thread_ = std::thread([this, sweep] {
    MessageLog log(std::make_shared<QueuedPanelSink>(this));
    const int code = RunWindowSweep(sweep, log, sweep_stop_.token());
    sweep_done_ = true;
    const std::string name = sweep.process.filename().string();
    QMetaObject::invokeMethod(
        this, [this, out = sweep.out, name, code] { FinishSweep(out, name, code); },
        Qt::QueuedConnection);
  });
  return true;
}

void MainWindow::FinishSweep(const std::filesystem::path& out, const std::string& process_name,
                             int code) {
  sweep_->setEnabled(true);
  // Posting this call is the thread's last act, so the join waits only briefly.
  if (sweep_thread_.joinable()) sweep_thread_.join();
  // A sweep whose variants had faults ran nothing: its lines in the panel say why.
  if (code == 1 || sweep_stop_.stop_requested()) return;
  // The results of an earlier sweep make way for the new ones; WA_DeleteOnClose, set below, makes
  // closing that window delete it as well.
  if (sweep_results_) sweep_results_->close();
  sweep_results_ = new SweepResults(
      out, process_name, [this](const std::filesystem::path& process) { OpenVariant(process); },
      this);
  sweep_results_->setAttribute(Qt::WA_DeleteOnClose);
  sweep_results_->show();
}

// Runs a variant from the results window like a process file picked in the menu. The state of the
// Run item serves as the test, since SetMenus keeps it in line with the controller.
void MainWindow::OpenVariant(const std::filesystem::path& process) {
  if (!action(MenuItem::kRunProcess)->isEnabled()) return;  // a run is going on
  preset_process_ = process;
  controller_->HandleRun();
  preset_process_.reset();
}

// RefreshBrowsed comes before the repaint because repaint() draws at once: the live view must
// already have the new step's defaults and have dropped a frame that no longer applies. A null
// image leaves the title as it was, and section_ is null until Initialize has made it.
void MainWindow::ShowPicture(const StepImage* image) {
  if (image != nullptr) setWindowTitle(QString::fromStdString(image->name));
  RefreshBrowsed();
  render_area_->repaint();
  if (section_) section_->Browse();
}

void MainWindow::ShowMessage(const std::string& text) {
  services_->ShowMessageBox(this, QLatin1String(kCaption), QString::fromStdString(text));
}

void MainWindow::Quit() { services_->Quit(); }

}  // namespace vorlen
