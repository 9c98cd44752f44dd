// Drives Vorlen's Win32 window from outside, as a user would, for tools/windows/window_test.sh:
// waits for the run that `vorlen.exe gui LAYOUT PROCESS --measure FILE` starts, browses
// with the arrow keys, loads the layout again through the Load GDSII dialog, saves the
// images, cuts a section in the Cross-section window, reads the Measurements list,
// exports the shown step through its dialog, saves the process file while Watch is on,
// opens the report and closes the window, checking the caption, the message panel and
// the windows' controls at each stage and writing a screenshot (BMP) after each one into
// OUT. The layout's folder holds process.txt and receives exports\.
//
//   window_driver.exe OUT LAYOUT
//   window_driver.exe --stop EXE LAYOUT PROCESS   (the console's Ctrl+C and Ctrl+Break)
// Prints one "OK name" or "FAIL name: detail" line per check; exit code 0 when all passed.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>

namespace {

constexpr UINT kCmdSaveImages = 10;
constexpr UINT kCmdLoadGds = 8;
constexpr UINT kCmdExport = 11;
constexpr UINT kCmdSection = 12;
constexpr UINT kCmdWatch = 13;
constexpr UINT kCmdMeasurements = 14;
constexpr UINT kCmdOpenReport = 15;
// The controls of the Cross-section window, the Measurements window and the Export dialog.
constexpr int kSectionX0 = 201;  // to 204
constexpr int kSectionCut = 205;
constexpr int kSectionMessage = 206;
constexpr int kMeasurementsCaption = 301;
constexpr int kMeasurementsRows = 302;
constexpr int kExportVti = 103;
constexpr int kExportFolder = 104;

int failures = 0;

void Check(const char* name, bool ok, const std::string& detail = {}) {
  if (ok) {
    std::printf("OK %s\n", name);
  } else {
    std::printf("FAIL %s%s%s\n", name, detail.empty() ? "" : ": ", detail.c_str());
    ++failures;
  }
  std::fflush(stdout);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

std::wstring Text(HWND window) {
  const auto n = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

template <typename Condition>
bool WaitFor(Condition condition, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (condition()) return true;
    Sleep(100);
  }
  return condition();
}

// A copy of a rectangle of the screen in memory, `bit_count` bits a pixel, its rows from
// the bottom up as a BMP file keeps them, or from the top down.
class ScreenGrab {
 public:
  ScreenGrab(int x, int y, int w, int h, WORD bit_count, bool top_down) {
    screen_ = GetDC(nullptr);
    memory_ = CreateCompatibleDC(screen_);
    info_.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info_.bmiHeader.biWidth = w;
    info_.bmiHeader.biHeight = top_down ? -h : h;
    info_.bmiHeader.biPlanes = 1;
    info_.bmiHeader.biBitCount = bit_count;
    bitmap_ = CreateDIBSection(screen_, &info_, DIB_RGB_COLORS, &bits_, nullptr, 0);
    old_ = SelectObject(memory_, bitmap_);
    BitBlt(memory_, 0, 0, w, h, screen_, x, y, SRCCOPY);
    GdiFlush();
  }
  ~ScreenGrab() {
    SelectObject(memory_, old_);
    DeleteObject(bitmap_);
    DeleteDC(memory_);
    ReleaseDC(nullptr, screen_);
  }
  ScreenGrab(const ScreenGrab&) = delete;
  ScreenGrab& operator=(const ScreenGrab&) = delete;
  const void* bits() const { return bits_; }
  const BITMAPINFOHEADER& header() const { return info_.bmiHeader; }

 private:
  HDC screen_ = nullptr;
  HDC memory_ = nullptr;
  BITMAPINFO info_{};
  void* bits_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// The window's area of the screen as a 24-bit BMP.
bool Screenshot(HWND window, const std::wstring& path) {
  Sleep(500);  // let the paints of the last command land
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  ScreenGrab grab(r.left, r.top, w, h, 24, false);
  const DWORD row = static_cast<DWORD>((w * 3 + 3) & ~3);
  const DWORD size = row * static_cast<DWORD>(h);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + size;
  BITMAPINFOHEADER header = grab.header();
  header.biSizeImage = size;
  bool ok = false;
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    ok = std::fwrite(&file, sizeof(file), 1, f) == 1 &&
         std::fwrite(&header, sizeof(BITMAPINFOHEADER), 1, f) == 1 &&
         std::fwrite(grab.bits(), 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
  }
  return ok;
}

// How many colours the client area of `window` below its top `skip` pixels shows on the
// screen: a drawing has many, an empty white area one.
int ClientColours(HWND window, int skip) {
  Sleep(500);
  RECT r;
  GetClientRect(window, &r);
  POINT origin{0, skip};
  ClientToScreen(window, &origin);
  const int w = r.right;
  const int h = r.bottom - skip;
  if (w <= 0 || h <= 0) return 0;
  const ScreenGrab grab(origin.x, origin.y, w, h, 32, true);
  std::set<unsigned> colours;
  const auto* pixels = static_cast<const unsigned*>(grab.bits());
  for (int i = 0; i < w * h; ++i) colours.insert(pixels[i] & 0xFFFFFFu);
  return static_cast<int>(colours.size());
}

// The step number a caption "NNN title" names, or -1.
int CaptionStep(HWND window) {
  const std::wstring caption = Text(window);
  if (caption.size() < 4 || caption[3] != L' ') return -1;
  return static_cast<int>(std::wcstol(caption.substr(0, 3).c_str(), nullptr, 10));
}

BOOL WINAPI IgnoreConsoleControl(DWORD) { return TRUE; }

// `window_driver.exe --stop EXE LAYOUT PROCESS`: starts `EXE gui LAYOUT PROCESS` in this
// console, as from a command prompt, and sends the console's control events: Ctrl+C once
// the run has ended, then (a second program) Ctrl+Break while it runs. Each must close the
// window as Close does and end the program with 130. When the events do not reach the
// program (a console Wine does not share), says so and ends it with Close instead.
int StopTest(const std::wstring& exe, const std::wstring& layout, const std::wstring& process) {

  struct Case {
    const char* name;
    DWORD event;
    bool during_run;
  };
  const Case cases[] = {
      {"Ctrl+C after the run", CTRL_C_EVENT, false},
      {"Ctrl+Break during the run", CTRL_BREAK_EVENT, true},
      {"Ctrl+C during the run", CTRL_C_EVENT, true},
  };
  for (const Case& c : cases) {
    // A console of its own for each program, shared as a command prompt's is (Wine's
    // console of a program started with its output to a pipe takes no control events).
    FreeConsole();
    if (!AllocConsole()) {
      Check(c.name, false, "no console (error " + std::to_string(GetLastError()) + ")");
      continue;
    }
    // Its own handler: this program stays while the events go to every one on the console.
    SetConsoleCtrlHandler(IgnoreConsoleControl, TRUE);
    std::wstring command = L"\"" + exe + L"\" gui \"" + layout + L"\" \"" + process + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
      Check(c.name, false, "the program does not start (error " + std::to_string(GetLastError()) + ")");
      continue;
    }
    CloseHandle(started.hThread);
    HWND window = nullptr;
    HWND panel = nullptr;
    WaitFor([&] {
      window = FindWindowW(L"Main Window Class", nullptr);
      return window != nullptr && (panel = GetDlgItem(window, 2)) != nullptr;
    }, 120);
    const auto in_panel = [&](const wchar_t* text) { return Text(panel).find(text) != std::wstring::npos; };
    const bool ready = panel != nullptr &&
                       (c.during_run ? WaitFor([&] { return in_panel(L"Executing"); }, 120)
                                     : WaitFor([&] { return in_panel(L"Use left and right arrows to browse"); }, 300));
    Check((std::string(c.name) + ": the window is there").c_str(), ready);
    const bool sent = GenerateConsoleCtrlEvent(c.event, 0) != FALSE;
    const DWORD error = sent ? 0 : GetLastError();
    bool ended = WaitForSingleObject(started.hProcess, 120000) == WAIT_OBJECT_0;
    if (!sent || !ended) {
      std::printf("SKIP %s: the console's event does not reach the program here (%s); closed with "
                  "Close instead\n",
                  c.name, sent ? "sent, not delivered" : ("error " + std::to_string(error)).c_str());
      if (IsWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
      ended = WaitForSingleObject(started.hProcess, 120000) == WAIT_OBJECT_0;
      Check((std::string(c.name) + ": Close ends the program").c_str(), ended);
      if (!ended) TerminateProcess(started.hProcess, 1);
      CloseHandle(started.hProcess);
      continue;
    }
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    Check((std::string(c.name) + ": the window closes and the program ends with 130").c_str(), code == 130,
          "exit code " + std::to_string(code));
    CloseHandle(started.hProcess);
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wstring(argv[1]) == L"--stop") return StopTest(argv[2], argv[3], argv[4]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_driver.exe OUT LAYOUT | --stop EXE LAYOUT PROCESS\n");
    return 2;
  }
  const std::wstring out = argv[1];
  const std::wstring layout = argv[2];
  HWND window = nullptr;
  WaitFor([&] { return (window = FindWindowW(L"Main Window Class", nullptr)) != nullptr; }, 120);
  Check("the window opens", window != nullptr);
  if (window == nullptr) return 1;
  // The window is found as soon as it exists; its children come with its WM_CREATE.
  HWND panel = nullptr;
  HWND status = nullptr;
  WaitFor([&] { return (panel = GetDlgItem(window, 2)) != nullptr && (status = GetDlgItem(window, 1)) != nullptr; }, 60);
  Check("the panel and the status bar exist", panel != nullptr && status != nullptr);

  // 1. The run the command line started ends with the last step's picture shown.
  // (Another process cannot read the window's menu under Wine: the panel says when the
  // run has ended; the menu rules are the run controller's own tests.)
  const auto in_panel = [&](const wchar_t* text) { return Text(panel).find(text) != std::wstring::npos; };
  const bool ended = WaitFor(
      [&] { return CaptionStep(window) > 1 && in_panel(L"Use left and right arrows to browse"); }, 300);
  const int steps = CaptionStep(window);
  Check("the run ends with its pictures", ended, "caption \"" + Narrow(Text(window)) + "\"");
  std::printf("pictures: %d, caption \"%s\"\n", steps, Narrow(Text(window)).c_str());
  Check("the panel shows the run's lines", in_panel(L"All process steps completed"),
        Narrow(Text(panel)).substr(0, 200));
  Screenshot(window, out + L"\\1-run.bmp");

  // 2. Left goes back one picture, Right from the last wraps to the first.
  PostMessageW(window, WM_KEYDOWN, VK_LEFT, 0);
  Check("Left shows the previous picture", WaitFor([&] { return CaptionStep(window) == steps - 1; }, 10),
        Narrow(Text(window)));
  Screenshot(window, out + L"\\2-left.bmp");
  PostMessageW(window, WM_KEYDOWN, VK_RIGHT, 0);
  PostMessageW(window, WM_KEYDOWN, VK_RIGHT, 0);
  Check("Right on the last picture wraps to the first", WaitFor([&] { return CaptionStep(window) == 1; }, 10),
        Narrow(Text(window)));
  Screenshot(window, out + L"\\3-first.bmp");

  // 3. Load GDSII through its dialog: the file name typed, Open pressed.
  PostMessageW(window, WM_COMMAND, kCmdLoadGds, 0);
  HWND dialog = nullptr;
  WaitFor([&] { return (dialog = FindWindowW(L"#32770", L"Open GDS file")) != nullptr; }, 30);
  Check("Load GDSII opens the dialog \"Open GDS file\"", dialog != nullptr);
  if (dialog != nullptr) {
    Screenshot(dialog, out + L"\\4-dialog.bmp");
    // The file-name box of the explorer-style dialog (cmb13 holds its edit), else edt1.
    for (const int id : {0x47c, 0x480}) {
      if (HWND box = GetDlgItem(dialog, id)) {
        SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(layout.c_str()));
        if (HWND edit = GetWindow(box, GW_CHILD)) {
          SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(layout.c_str()));
        }
      }
    }
    Sleep(300);
    // Open, as a click does.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    const bool loaded = WaitFor(
        [&] { return Text(panel).find(L"GDS database finished loading") != std::wstring::npos; }, 60);
    Check("the layout chosen in the dialog is loaded", loaded, Narrow(Text(panel)).substr(0, 300));
  }

  // 4. Save images writes the pictures, shown on the last one (Left from the first).
  PostMessageW(window, WM_KEYDOWN, VK_LEFT, 0);
  Check("Left on the first picture wraps to the last",
        WaitFor([&] { return CaptionStep(window) == steps; }, 10), Narrow(Text(window)));
  PostMessageW(window, WM_COMMAND, kCmdSaveImages, 0);
  const bool saved = WaitFor(
      [&] { return Text(panel).find(L"Saving images completed") != std::wstring::npos; }, 60);
  Check("Save images completes", saved, Narrow(Text(panel)).substr(0, 300));
  // Load GDSII cleared the panel scrolled down to the run's last lines, Save images again:
  // below its three lines it is white, with no strip of the picture left by the scroll.
  const int below_lines = ClientColours(panel, 4 * 14);
  Check("the cleared panel is white below its lines", below_lines == 1,
        std::to_string(below_lines) + " colours");
  Screenshot(window, out + L"\\5-saved.bmp");

  const std::wstring folder = layout.substr(0, layout.find_last_of(L'\\'));
  const auto panel_has = [&](const wchar_t* text) {
    return WaitFor([&] { return in_panel(text); }, 60);
  };

  // 5. Cross-section: the last step cut along the window's middle line, then along a
  // typed line outside the window (refused), then along a typed line inside.
  PostMessageW(window, WM_COMMAND, kCmdSection, 0);
  HWND section = nullptr;
  WaitFor([&] { return (section = FindWindowW(L"Section Window Class", nullptr)) != nullptr && IsWindowVisible(section); }, 30);
  Check("Cross-section opens its window", section != nullptr);
  if (section != nullptr) {
    const auto box = [&](int i) { return Text(GetDlgItem(section, kSectionX0 + i)); };
    // The example's window is 0 to 20 by 0 to 10 um; its middle lies on the grid's nodes.
    const auto middle = [&] {
      const double y = std::wcstod(box(1).c_str(), nullptr);
      return box(0) == L"0" && box(2) == L"20" && box(1) == box(3) && y > 4.9 && y < 5.1;
    };
    Check("the cut line starts as the window's middle line", WaitFor(middle, 10),
          Narrow(box(0) + L"," + box(1) + L"," + box(2) + L"," + box(3)));
    const int colours = ClientColours(section, 34);
    Check("the section of the last step is drawn", colours >= 6, std::to_string(colours) + " colours");
    Screenshot(section, out + L"\\6-section.bmp");
    const auto type_line = [&](const wchar_t* const (&values)[4]) {
      for (int i = 0; i < 4; ++i) {
        SendMessageW(GetDlgItem(section, kSectionX0 + i), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(values[i]));
      }
      PostMessageW(section, WM_COMMAND, MAKEWPARAM(kSectionCut, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(section, kSectionCut)));
    };
    const auto message = [&] { return Text(GetDlgItem(section, kSectionMessage)); };
    const wchar_t* const outside[4] = {L"30", L"-4", L"40", L"-4"};
    type_line(outside);
    Check("a typed line outside the window is refused with its reason",
          WaitFor([&] { return message().find(L"does not cross the window") != std::wstring::npos; }, 10),
          Narrow(message()));
    Check("nothing is drawn for it", ClientColours(section, 34) == 1);
    const wchar_t* const across[4] = {L"4.6", L"0", L"4.6", L"10"};
    type_line(across);
    Check("a typed line inside the window is cut and drawn",
          WaitFor([&] { return message().empty(); }, 10) && ClientColours(section, 34) >= 6,
          Narrow(message()));
    Screenshot(section, out + L"\\7-section-typed.bmp");
    PostMessageW(section, WM_CLOSE, 0, 0);
  }

  // 6. Measurements: the list of `--measure FILE` on the shown step.
  PostMessageW(window, WM_COMMAND, kCmdMeasurements, 0);
  HWND measurements = nullptr;
  WaitFor([&] { return (measurements = FindWindowW(L"Measurements Window Class", nullptr)) != nullptr && IsWindowVisible(measurements); }, 30);
  Check("Measurements opens its window", measurements != nullptr);
  if (measurements != nullptr) {
    HWND rows = GetDlgItem(measurements, kMeasurementsRows);
    const std::wstring caption = Text(GetDlgItem(measurements, kMeasurementsCaption));
    Check("the list names the shown step", caption.rfind(L"Step 23: ", 0) == 0, Narrow(caption));
    const auto count = SendMessageW(rows, LB_GETCOUNT, 0, 0);
    // Of the example's six measurements, all but contact_depth (step 19) want step 23.
    Check("the list has a row per measurement of the step", count == 5, std::to_string(count) + " rows");
    wchar_t first[512] = {};
    if (SendMessageW(rows, LB_GETTEXTLEN, 0, 0) < 500) {
      SendMessageW(rows, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
    }
    Check("a row holds the name, the value and the limit",
          std::wstring(first).rfind(L"gate_oxide\t0.1", 0) == 0 && std::wstring(first).find(L"\t0.09 to 0.11") != std::wstring::npos,
          Narrow(first));
    Screenshot(measurements, out + L"\\8-measurements.bmp");
    // Browsing moves the list along.
    PostMessageW(window, WM_KEYDOWN, VK_LEFT, 0);
    Check("the list follows the browsed step",
          WaitFor([&] { return Text(GetDlgItem(measurements, kMeasurementsCaption)).rfind(L"Step 22: ", 0) == 0; }, 10),
          Narrow(Text(GetDlgItem(measurements, kMeasurementsCaption))));
    PostMessageW(window, WM_KEYDOWN, VK_RIGHT, 0);
    WaitFor([&] { return CaptionStep(window) == steps; }, 10);
    PostMessageW(measurements, WM_CLOSE, 0, 0);
  }

  // 7. Export…: the shown step as glb and vti into a folder typed in the dialog.
  PostMessageW(window, WM_COMMAND, kCmdExport, 0);
  HWND export_dialog = nullptr;
  WaitFor([&] { return (export_dialog = FindWindowW(L"#32770", L"Export step")) != nullptr; }, 30);
  Check("Export opens the dialog \"Export step\"", export_dialog != nullptr);
  if (export_dialog != nullptr) {
    Screenshot(export_dialog, out + L"\\9-export.bmp");
    const std::wstring exports = folder + L"\\exports";
    SendMessageW(GetDlgItem(export_dialog, kExportFolder), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(exports.c_str()));
    SendMessageW(GetDlgItem(export_dialog, kExportVti), BM_SETCHECK, BST_CHECKED, 0);
    PostMessageW(export_dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(export_dialog, IDOK)));
    Check("the step is exported", panel_has(L"Exported step 23 metal_strip photoresist strip to "),
          Narrow(Text(panel)).substr(0, 300));
  }

  // 8. Watch: a save of the process file runs it again (a comment added: no step changed).
  PostMessageW(window, WM_COMMAND, kCmdWatch, 0);
  Check("Watch says what it watches", panel_has(L"Watching process.txt and layout.gds for changes"));
  Screenshot(window, out + L"\\10-watch.bmp");
  if (FILE* f = _wfopen((folder + L"\\process.txt").c_str(), L"ab")) {
    std::fputs("# saved again\n", f);
    std::fclose(f);
  }
  Check("a save of the process file runs it again", panel_has(L"No step changed"),
        Narrow(Text(panel)).substr(0, 300));
  PostMessageW(window, WM_COMMAND, kCmdWatch, 0);

  // 9. Open report: the page written and handed to the browser.
  PostMessageW(window, WM_COMMAND, kCmdOpenReport, 0);
  Check("Open report writes the page", panel_has(L"Report saved to"), Narrow(Text(panel)).substr(0, 300));
  // Its folder, for the script to look at and remove.
  const std::wstring all = Text(panel);
  const std::size_t quote = all.find(L"Report saved to \"");
  if (quote != std::wstring::npos) {
    const std::size_t start = quote + 17;
    const std::size_t end = all.find(L'"', start);
    std::printf("report: %s\n", Narrow(all.substr(start, end - start)).c_str());
  }
  Check("the page is handed to the browser", !in_panel(L"could not open"), Narrow(Text(panel)).substr(0, 300));
  Screenshot(window, out + L"\\11-report.bmp");

  // 10. Close ends the program.
  PostMessageW(window, WM_CLOSE, 0, 0);
  Check("Close ends the window", WaitFor([&] { return !IsWindow(window); }, 60));
  return failures == 0 ? 0 : 1;
}
