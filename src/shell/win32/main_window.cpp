#include "shell/win32/main_window.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/data_files.h"
#include "base/debug_trace.h"
#include "base/message_log.h"
#include "base/platform.h"
#include "base/version.h"
#include "render/scaled_copy.h"
#include "render/picture_settings.h"
#include "shell/engine_run_system.h"
#include "shell/run_controller.h"
#include "shell/win32/export_dialog.h"
#include "shell/win32/file_watch.h"
#include "shell/win32/measurements_window.h"
#include "shell/win32/section_window.h"
#include "shell/win32/wide_text.h"
#include "shell/win32/message_window_thread.h"
#include "shell/window_layout.h"
#include "shell/worker_threads.h"

namespace vorlen {

namespace {

constexpr const wchar_t* kMainClass = L"Main Window Class";
constexpr const wchar_t* kRenderClass = L"Render Window Class";
constexpr int kProcessFileVersion = 4;
// A menu bar draws no check mark on a top-level item: a checked Watch says so itself.
constexpr const wchar_t* kWatchText = L"&Watch";

// "✓ &Watch", or "[x] &Watch" where the menu font has no check mark.
std::wstring WatchCheckedText() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  bool has_mark = false;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontIndirectW(&metrics.lfMenuFont);
    HGDIOBJ old = SelectObject(dc, font);
    WORD glyph = 0xFFFF;
    has_mark = GetGlyphIndicesW(dc, L"\u2713", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 &&
               glyph != 0xFFFF;
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }
  return has_mark ? L"\u2713 &Watch" : L"[x] &Watch";
}  // the version the process-file reader requires

// Child identifiers and menu commands.
constexpr int kStatusBarId = 1;
constexpr int kPanelId = 2;
constexpr int kRenderId = 3;
constexpr UINT kCmdRun = 4;
constexpr UINT kCmdStop = 6;
constexpr UINT kCmdAbout = 7;
constexpr UINT kCmdLoadGds = 8;
constexpr UINT kCmdSaveImages = 10;
constexpr UINT kCmdExport = 11;
constexpr UINT kCmdSection = 12;
constexpr UINT kCmdWatch = 13;
constexpr UINT kCmdMeasurements = 14;
constexpr UINT kCmdOpenReport = 15;

// A panel line from any thread (lParam: the std::wstring, or null to clear), sent to the
// main window; the files of the command line, posted once the message loop runs.
constexpr UINT kLogMessage = WM_USER + 3;
constexpr UINT kOpenOnStartMessage = WM_USER + 4;
// A change the watch saw (wParam: FileWatch::Change bits), or a wait for the run to end.
constexpr UINT kWatchMessage = WM_USER + 5;

// The panel as a log sink: every line, also a worker's, is sent to the main window,
// which appends it; a worker's line thus appears while its step still computes.
class PanelSink final : public LogSink {
 public:
  void SetWindow(HWND window) { window_.store(window); }
  void Append(std::string_view line) override {
    std::wstring text = Widen(line);
    text += L"\r\n";
    if (HWND window = window_.load()) SendMessageW(window, kLogMessage, 0, reinterpret_cast<LPARAM>(&text));
  }
  void Clear() override {
    if (HWND window = window_.load()) SendMessageW(window, kLogMessage, 0, 0);
  }

 private:
  std::atomic<HWND> window_{nullptr};
};

class Win32Window final : public RunHost {
 public:
  explicit Win32Window(const Win32WindowOptions& options)
      : options_(options), sink_(std::make_shared<PanelSink>()), log_(sink_), worker_log_(sink_) {}

  ~Win32Window() override {
    watch_.reset();
    if (workers_) workers_->FinishAll();
    controller_.reset();
    system_.reset();
    sink_->SetWindow(nullptr);
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    if (panel_font_) DeleteObject(panel_font_);
    if (status_font_) DeleteObject(status_font_);
    if (white_brush_) DeleteObject(white_brush_);
  }

  // False when the window could not be made: *reported tells whether its message box
  // has said why (a failed creation step) or nothing has (no window system).
  bool Create(bool* reported) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    const std::wstring icon = FindDataFile("vorlen.ico").wstring();
    WNDCLASSEXW main_class{};
    main_class.cbSize = sizeof(main_class);
    main_class.lpfnWndProc = &Win32Window::MainProc;
    main_class.hInstance = instance;
    main_class.lpszClassName = kMainClass;
    main_class.hIcon = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    main_class.hIconSm = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    WNDCLASSEXW render_class{};
    render_class.cbSize = sizeof(render_class);
    render_class.lpfnWndProc = &Win32Window::RenderProc;
    render_class.hInstance = instance;
    render_class.lpszClassName = kRenderClass;
    if (RegisterClassExW(&main_class) == 0 || RegisterClassExW(&render_class) == 0) return false;
    window_thread_ = std::make_unique<MessageWindowThread>();
    if (!window_thread_->ok()) return false;
    workers_ = std::make_unique<WorkerThreads>(*window_thread_);
    // A caption, a system menu and a minimise box: no maximise, no sizing border.
    CreateWindowExW(0, kMainClass, L"Vorlen", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                    0, 0, 0, 0, nullptr, nullptr, instance, this);
    *reported = creation_reported_;
    return window_ != nullptr && controller_ != nullptr;
  }

  HWND handle() const { return window_; }

  void Show() {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    SetFocus(window_);
    if (options_.layout) PostMessageW(window_, kOpenOnStartMessage, 0, 0);
  }

  // RunHost
  std::optional<std::filesystem::path> ChooseProcessFile() override {
    if (preset_process_) return preset_process_;
    return Choose(L"Open process file", L"Text Files (*.txt)", L"*.txt", L"txt");
  }
  std::optional<std::filesystem::path> ChooseGdsFile() override {
    if (preset_gds_) return preset_gds_;
    return Choose(L"Open GDS file", L"GDS Files (*.gds)", L"*.gds", L"gds");
  }
  bool StartWorker(std::function<void()> body) override {
    return workers_->StartWorker(std::move(body));
  }
  void SendStepDone(std::function<void()> done) override { workers_->Send(std::move(done)); }
  void SetMenus(const MenuState& menus) override {
    const auto set = [this](UINT id, bool on) {
      EnableMenuItem(menu_, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    set(kCmdSaveImages, menus.save_images);
    set(kCmdRun, menus.run_process);
    set(kCmdStop, menus.stop);
    set(kCmdLoadGds, menus.load_gdsii);
    set(kCmdAbout, menus.about);
    // Export… and Open report as Save images: a run's steps there, none going.
    set(kCmdExport, menus.save_images);
    set(kCmdOpenReport, menus.save_images && static_cast<bool>(options_.write_report));
    // Watch once a run has been made and none is going (also to end it).
    set(kCmdWatch, controller_ != nullptr && !controller_->running() && controller_->stack() != nullptr);
    DrawMenuBar(window_);
    // A change seen during the run is acted on now that it has ended.
    if (watch_pending_ != 0 && controller_ != nullptr && !controller_->running()) {
      PostMessageW(window_, kWatchMessage, 0, 0);
    }
  }
  void ShowGdsPath(const std::filesystem::path& path) override { SetStatus(1, path.wstring()); }
  void ShowProcessPath(const std::filesystem::path& path) override { SetStatus(3, path.wstring()); }
  void ShowPicture(const StepImage* image) override {
    if (image != nullptr) SetWindowTextW(window_, Widen(image->name).c_str());
    RedrawWindow(render_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    if (section_) section_->Browse();
    if (measurements_) measurements_->Browse();
  }

  // The section window's Tab and Enter.
  bool TranslateDialogKeys(MSG& message) { return section_ && section_->TranslateDialogKeys(message); }
  void ShowMessage(const std::string& text) override {
    MessageBoxW(window_, Widen(text).c_str(), L"Vorlen", MB_OK);
  }
  void Quit() override { PostQuitMessage(0); }

 private:
  static LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->window_ = window;
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->HandleMessage(message, wparam, lparam);
  }

  static LRESULT CALLBACK RenderProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == WM_PAINT) {
      self->PaintRender(window);
      return 0;
    }
    if (message == WM_ERASEBKGND) return 1;  // the paint covers every pixel
    return DefWindowProcW(window, message, wparam, lparam);
  }

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_CREATE:
        return CreateChildren() ? 0 : -1;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      case WM_SIZE:
        LayOut();
        return 0;
      case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE) SetFocus(window_);
        return 0;
      case WM_KILLFOCUS:
        // A click into the panel leaves the keyboard with the window, so the arrows
        // keep browsing; a dialog or another program keeps the focus it takes.
        if (wparam != 0 && GetParent(reinterpret_cast<HWND>(wparam)) == window_) SetFocus(window_);
        return 0;
      case WM_CLOSE:
        if (controller_) {
          controller_->HandleClose();
        } else {
          PostQuitMessage(0);
        }
        return 0;
      case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
      case WM_KEYDOWN:
        if (controller_ && wparam == VK_LEFT) controller_->BrowseLeft();
        if (controller_ && wparam == VK_RIGHT) controller_->BrowseRight();
        return 0;
      case WM_COMMAND:
        Command(LOWORD(wparam));
        return 0;
      case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lparam) == panel_) {
          SetBkColor(reinterpret_cast<HDC>(wparam), RGB(255, 255, 255));
          return reinterpret_cast<LRESULT>(white_brush_);
        }
        return 0;
      case WM_LBUTTONDOWN:
        SetFocus(window_);
        return 0;
      case WM_MOUSEWHEEL:
        SendMessageW(panel_, WM_MOUSEWHEEL, wparam, lparam);
        return 0;
      case kLogMessage:
        AppendLine(reinterpret_cast<const std::wstring*>(lparam));
        return 0;
      case kOpenOnStartMessage:
        OpenOnStart();
        return 0;
      case kWatchMessage:
        WatchChanged(wparam);
        return 0;
      default:
        return DefWindowProcW(window_, message, wparam, lparam);
    }
  }

  // The creation steps in order; a failing one shows its message box.
  bool CreateChildren() {
    const auto fail = [this](const wchar_t* text) {
      MessageBoxW(window_, text, L"Vorlen", MB_OK);
      creation_reported_ = true;
      return false;
    };
    HINSTANCE instance = GetModuleHandleW(nullptr);
    white_brush_ = CreateSolidBrush(RGB(255, 255, 255));
    const WindowGeometry geometry =
        MainWindowGeometry(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    SetWindowPos(window_, nullptr, geometry.x, geometry.y, geometry.width, geometry.height, 0);

    panel_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"",
                             WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | ES_MULTILINE |
                                 ES_AUTOVSCROLL | ES_READONLY,
                             0, 0, 0, 0, window_, reinterpret_cast<HMENU>(kPanelId), instance, nullptr);
    // The panel's own limit (32 K characters) would drop the lines of a long run.
    SendMessageW(panel_, EM_SETLIMITTEXT, 0, 0);
    sink_->SetWindow(window_);
    panel_font_ = CreateFontW(14, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                              VARIABLE_PITCH, L"Consolas");
    if (panel_font_ == nullptr) return fail(L"Creating console window font failed");
    SendMessageW(panel_, WM_SETFONT, reinterpret_cast<WPARAM>(panel_font_), TRUE);

    status_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                              window_, reinterpret_cast<HMENU>(kStatusBarId), instance, nullptr);
    status_font_ = CreateFontW(11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (status_font_ == nullptr) return fail(L"Creating status bar font failed");
    SendMessageW(status_, WM_SETFONT, reinterpret_cast<WPARAM>(status_font_), TRUE);
    int edges[4] = {80, 600, 680, 1200};
    SendMessageW(status_, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(edges));
    const wchar_t* texts[4] = {L"GDS file:", L"Not loaded", L"Process file:", L"Not loaded"};
    for (int i = 0; i < 4; ++i) SetStatus(i, texts[i]);

    menu_ = CreateMenu();
    AppendMenuW(menu_, MF_STRING, kCmdSaveImages, L"&Save images");
    AppendMenuW(menu_, MF_STRING, kCmdExport, L"&Export\u2026");
    AppendMenuW(menu_, MF_STRING, kCmdRun, L"&Run Process");
    AppendMenuW(menu_, MF_STRING, kCmdStop, L"&Stop");
    AppendMenuW(menu_, MF_STRING, kCmdLoadGds, L"&Load GDSII");
    AppendMenuW(menu_, MF_STRING, kCmdAbout, L"&About");
    AppendMenuW(menu_, MF_STRING, kCmdSection, L"&Cross-section");
    AppendMenuW(menu_, MF_STRING, kCmdWatch, kWatchText);
    AppendMenuW(menu_, MF_STRING, kCmdMeasurements, L"&Measurements");
    AppendMenuW(menu_, MF_STRING, kCmdOpenReport, L"Open &report");
    SetMenu(window_, menu_);

    render_ = CreateWindowExW(0, kRenderClass, L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 0, 0, 0,
                              window_, reinterpret_cast<HMENU>(kRenderId), instance, this);
    if (render_ == nullptr) return fail(L"Render window creation failed");

    std::string error;
    std::string reason;
    if (!TestContextInChild(kPictureWidth, &reason)) {
      error = "could not create the OpenGL context: " + reason;
    } else {
      system_ = CreateEngineRunSystem(log_, &error);
    }
    if (!system_) {
      if (error.empty()) error = "Could not initialize graphics";
      return fail(Widen(error).c_str());
    }
    controller_ = std::make_unique<RunController>(*this, *system_, log_, &worker_log_);
    section_ = std::make_unique<SectionWindow>(window_, [this] { return BrowsedSnapshot(); },
                                               [this] { return BrowsedNotKept(); });
    measurements_ = std::make_unique<MeasurementsWindow>(
        window_,
        [this](const ProcessFile*& process, const StructureSnapshot*& snapshot, std::string& absent) {
          const RunHistory& history = controller_->history();
          process = history.has_inputs() ? &history.process() : nullptr;
          browsed_ = BrowsedSnapshot();
          snapshot = browsed_.get();
          absent = BrowsedNotKept();
        },
        log_);
    if (options_.measure) measurements_->SetFile(*options_.measure);
    if (options_.history_budget) controller_->SetHistoryBudget(*options_.history_budget);
    controller_->KeepHistory();
    controller_->UpdateMenus();
    log_.AddLine(
        "Select menu \"Load GDS\" to load a GDSII database and then menu \"Run Process\" to "
        "select and run a process file");
    LayOut();
    return true;
  }

  void LayOut() {
    if (render_ == nullptr || panel_ == nullptr) return;
    SendMessageW(status_, WM_SIZE, 0, 0);
    RECT status_rect{};
    RECT client{};
    GetWindowRect(status_, &status_rect);
    GetClientRect(window_, &client);
    const int w = client.right - client.left;
    const ClientLayout layout = LayoutClient(client.bottom - client.top, status_rect.bottom - status_rect.top);
    MoveWindow(render_, 0, 0, w, layout.render_height, TRUE);
    MoveWindow(panel_, 0, layout.render_height, w, layout.panel_height, TRUE);
  }

  void Command(UINT id) {
    if (!controller_) return;
    switch (id) {
      case kCmdRun: controller_->HandleRun(); break;
      case kCmdStop: controller_->HandleStop(); break;
      case kCmdLoadGds: controller_->HandleLoadGds(); break;
      case kCmdSaveImages: controller_->HandleSaveImages(); break;
      case kCmdExport: Export(); break;
      case kCmdSection:
        if (!section_->Open()) log_.AddLine("ERROR: the cross-section window cannot be created");
        return;  // the section window keeps the focus
      case kCmdWatch: SetWatching(!watch_); break;
      case kCmdMeasurements: OpenMeasurements(); break;
      case kCmdOpenReport: OpenReport(); break;
      case kCmdAbout: {
        const std::wstring caption = L"Vorlen " + Widen(kVorlenVersion);
        const std::wstring text = L"Vorlen: software to render semicon process cross sections "
                                  L"\n\nFor process file version " + std::to_wstring(kProcessFileVersion);
        MessageBoxW(window_, text.c_str(), caption.c_str(), MB_OK);
        break;
      }
      default: break;
    }
    SetFocus(window_);
  }

  // The snapshot of the step the window shows, or null.
  std::shared_ptr<const StructureSnapshot> BrowsedSnapshot() const {
    if (controller_ == nullptr || controller_->step_images().empty()) return nullptr;
    return controller_->StepStructure(controller_->current_image());
  }
  // Why the browsed step has no structure (its history let go of it), or "".
  std::string BrowsedNotKept() const {
    if (controller_ == nullptr || controller_->step_images().empty()) return {};
    return controller_->NotKeptLine(controller_->current_image());
  }

  void Export() {
    const auto step = BrowsedSnapshot();
    if (!step) {
      const std::string absent = BrowsedNotKept();
      log_.AddLine(absent.empty() ? std::string("No step to export: run a process first") : absent);
      return;
    }
    if (export_choice_.folder.empty()) {
      export_choice_.formats.glb = true;
      export_choice_.folder = controller_->process_path().parent_path() / "exports";
    }
    const std::optional<ExportChoice> choice = ChooseExport(window_, export_choice_);
    if (!choice) return;
    export_choice_ = *choice;
    if (const auto failure = ExportStep(*step, choice->folder, choice->formats)) {
      log_.AddLine(fmt::format("ERROR: could not write {}: {}", failure->path.string(), failure->reason));
      return;
    }
    log_.AddLine(fmt::format("Exported step {} {} to {}", step->step_number, step->title,
                             choice->folder.string()));
  }

  void OpenMeasurements() {
    if (!measurements_->has_file()) {
      const auto file = Choose(L"Load measurements", L"Text Files (*.txt)", L"*.txt", L"txt");
      if (!file) return;
      measurements_->SetFile(*file);
    }
    if (!measurements_->Open()) log_.AddLine("ERROR: the measurements window cannot be created");
  }

  void OpenReport() {
    if (!options_.write_report) return;  // greyed: a build without the report writer
    log_.Clear();
    log_.AddLine("--- Handling \"Open report\" command ---");
    const std::optional<std::filesystem::path> page =
        options_.write_report(*controller_, options_.measure, log_);
    if (!page) return;
    // The default browser, for the 3-D view of the page.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window_, L"open", page->wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
      log_.AddLine(fmt::format("ERROR: could not open {} in the browser (error {})", page->string(),
                               static_cast<long long>(result)));
    }
  }

  void SetWatching(bool on) {
    watch_.reset();
    watch_pending_ = 0;
    if (on) {
      // Every step is kept (the window always does), so a change need not run them all.
      auto watch = std::make_unique<FileWatch>(controller_->process_path(), controller_->gds_path(),
                                               window_, kWatchMessage);
      if (!watch->ok()) {
        log_.AddLine(fmt::format("ERROR: cannot watch the files: {}", watch->error()));
      } else {
        watch_ = std::move(watch);
        log_.AddLine(fmt::format("Watching {} and {} for changes",
                                 controller_->process_path().filename().string(),
                                 controller_->gds_path().filename().string()));
      }
    }
    if (watch_checked_text_.empty()) watch_checked_text_ = WatchCheckedText();
    ModifyMenuW(menu_, kCmdWatch, MF_BYCOMMAND | MF_STRING, kCmdWatch,
                watch_ ? watch_checked_text_.c_str() : kWatchText);
    controller_->UpdateMenus();
  }

  // A change the watch saw (what: FileWatch::Change bits; 0 to look at what waits).
  void WatchChanged(WPARAM what) {
    if (!watch_) return;
    if ((what & FileWatch::kWatchFailed) != 0) {
      log_.AddLine("ERROR: the watch of the files failed; Watch is off");
      SetWatching(false);
      return;
    }
    watch_pending_ |= what;
    if (watch_pending_ == 0 || controller_->running()) return;  // after the run, from SetMenus
    const WPARAM pending = watch_pending_;
    watch_pending_ = 0;
    if ((pending & FileWatch::kLayoutChanged) != 0) {
      const GdsDatabase* before = controller_->database();
      controller_->ReloadGds();
      // A layout that fails to load keeps the last good run; the panel says why.
      if (controller_->database() == before) return;
    }
    controller_->Rerun();
  }

  void OpenOnStart() {
    preset_gds_ = options_.layout;
    controller_->HandleLoadGds();
    preset_gds_.reset();
    if (options_.process && controller_->database() != nullptr) {
      preset_process_ = options_.process;
      controller_->HandleRun();
      preset_process_.reset();
    }
  }

  // The browsed picture, scaled to fit keeping its aspect and centred, on white.
  void PaintRender(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    const StepImage* image = controller_ ? controller_->CurrentPicture() : nullptr;
    if (image == nullptr || image->width <= 0 || image->height <= 0) {
      FillRect(dc, &client, white_brush_);
      EndPaint(window, &paint);
      return;
    }
    const int cw = client.right;
    const int ch = client.bottom;
    const float scale = FitScale(image->width, image->height, cw, ch);
    const auto dw = static_cast<int>(static_cast<float>(image->width) * scale);
    const auto dh = static_cast<int>(static_cast<float>(image->height) * scale);
    const PaintOrigin origin = CentredOrigin(dw, dh, cw, ch);
    // White around the picture only, so that it does not flicker.
    HRGN around = CreateRectRgn(0, 0, cw, ch);
    HRGN picture = CreateRectRgn(origin.x, origin.y, origin.x + dw, origin.y + dh);
    CombineRgn(around, around, picture, RGN_DIFF);
    FillRgn(dc, around, white_brush_);
    DeleteObject(picture);
    DeleteObject(around);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = image->width;
    info.bmiHeader.biHeight = image->height;  // positive: bottom-up rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, COLORONCOLOR);  // nearest neighbour, as the Qt window scales
    StretchDIBits(dc, origin.x, origin.y, dw, dh, 0, 0, image->width, image->height,
                  image->pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    EndPaint(window, &paint);
  }

  void AppendLine(const std::wstring* line) {
    if (line == nullptr) {
      SetWindowTextW(panel_, L"");
      // The panel scrolls back to its top by moving its pixels, and its rows below the last
      // whole line are no line's to paint: they kept what the move brought, a strip of the
      // render area above. Erased and painted whole, nothing of it stays.
      InvalidateRect(panel_, nullptr, TRUE);
      return;
    }
    const LRESULT end = GetWindowTextLengthW(panel_);
    SendMessageW(panel_, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(panel_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line->c_str()));
    SendMessageW(panel_, EM_SCROLLCARET, 0, 0);
  }

  void SetStatus(int part, const std::wstring& text) {
    SendMessageW(status_, SB_SETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text.c_str()));
  }

  std::optional<std::filesystem::path> Choose(const wchar_t* title, const wchar_t* label,
                                              const wchar_t* pattern, const wchar_t* extension) {
    std::wstring filter = label;
    filter.push_back(L'\0');
    filter += pattern;
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    // Longer than MAX_PATH, so that a deep folder still gives its file.
    std::wstring buffer(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrTitle = title;
    dialog.lpstrDefExt = extension;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    const BOOL chosen = GetOpenFileNameW(&dialog);
    SetFocus(window_);
    if (!chosen) return std::nullopt;
    buffer.resize(wcslen(buffer.c_str()));
    return std::filesystem::path(buffer);
  }

  Win32WindowOptions options_;
  std::shared_ptr<PanelSink> sink_;
  // Two logs on the one panel: the worker's lines wait for this thread, so the worker
  // must never hold the lock that this thread's lines take (see RunController).
  MessageLog log_;
  MessageLog worker_log_;
  HWND window_ = nullptr;
  HWND panel_ = nullptr;
  HWND status_ = nullptr;
  HWND render_ = nullptr;
  HMENU menu_ = nullptr;
  HFONT panel_font_ = nullptr;
  HFONT status_font_ = nullptr;
  HBRUSH white_brush_ = nullptr;
  bool creation_reported_ = false;
  // The step workers and their hand-offs to this thread (the workers go first).
  std::unique_ptr<MessageWindowThread> window_thread_;
  std::unique_ptr<WorkerThreads> workers_;
  std::unique_ptr<SectionWindow> section_;
  std::unique_ptr<MeasurementsWindow> measurements_;
  std::shared_ptr<const StructureSnapshot> browsed_;  // what the measurements list shows
  ExportChoice export_choice_;                      // the last one, offered again
  std::unique_ptr<FileWatch> watch_;                // while Watch is on
  WPARAM watch_pending_ = 0;                        // changes waiting for the run's end
  std::wstring watch_checked_text_;
  std::optional<std::filesystem::path> preset_gds_;
  std::optional<std::filesystem::path> preset_process_;
  // Declared before the controller, which releases its stack through it.
  std::unique_ptr<RunSystem> system_;
  std::unique_ptr<RunController> controller_;
};

}  // namespace

int RunWin32Window(const Win32WindowOptions& options) {
  DebugTrace("wWinMain (Thread {})", GetCurrentThreadId());
  // Started from the Start menu or Explorer, the program has a console of its own that
  // nobody reads: let it go. From a command prompt the console is shared and stays.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
  // The folder browser of Export… and ShellExecuteW want COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto window = std::make_unique<Win32Window>(options);
  bool reported = false;
  if (!window->Create(&reported)) {
    if (reported) return 0;
    std::fprintf(stderr, "vorlen: the window cannot be created (error %lu)\n", GetLastError());
    return 3;
  }
  window->Show();
  // The stop signal's thread only posts the close the caption's button would send.
  std::atomic<bool> closed{false};
  std::thread stopper;
  if (options.close_on_stop_signal) {
    try {
      stopper = std::thread([&closed, handle = window->handle()] {
        while (!closed.load()) {
          if (WaitForStopSignal(std::chrono::milliseconds(100))) {
            PostMessageW(handle, WM_CLOSE, 0, 0);
            return;
          }
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the window stays, and only its own Close ends it.
    }
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window->TranslateDialogKeys(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  closed.store(true);
  if (stopper.joinable()) stopper.join();
  window.reset();
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

}  // namespace vorlen
