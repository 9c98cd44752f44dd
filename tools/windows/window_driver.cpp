// Drives Vorlen's Win32 window from outside, as a user would, for tools/windows/window_test.sh:
// waits for the run that `vorlen.exe gui LAYOUT PROCESS` starts, browses with the arrow
// keys, loads the layout again through the Load GDSII dialog, saves the images and closes
// the window, checking the caption, the menus and the message panel at each stage and
// writing a screenshot of the window (BMP) after each one into OUT.
//
//   window_driver.exe OUT LAYOUT
// Prints one "OK name" or "FAIL name: detail" line per check; exit code 0 when all passed.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr UINT kCmdSaveImages = 10;
constexpr UINT kCmdLoadGds = 8;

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

// The window's area of the screen as a 24-bit BMP.
bool Screenshot(HWND window, const std::wstring& path) {
  Sleep(500);  // let the paints of the last command land
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD row = static_cast<DWORD>((w * 3 + 3) & ~3);
  const DWORD size = row * static_cast<DWORD>(h);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + size;
  info.bmiHeader.biSizeImage = size;
  bool ok = false;
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    ok = std::fwrite(&file, sizeof(file), 1, f) == 1 &&
         std::fwrite(&info.bmiHeader, sizeof(BITMAPINFOHEADER), 1, f) == 1 &&
         std::fwrite(bits, 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// The step number a caption "NNN title" names, or -1.
int CaptionStep(HWND window) {
  const std::wstring caption = Text(window);
  if (caption.size() < 4 || caption[3] != L' ') return -1;
  return static_cast<int>(std::wcstol(caption.substr(0, 3).c_str(), nullptr, 10));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_driver.exe OUT LAYOUT\n");
    return 2;
  }
  const std::wstring out = argv[1];
  const std::wstring layout = argv[2];
  HWND window = nullptr;
  WaitFor([&] { return (window = FindWindowW(L"Main Window Class", nullptr)) != nullptr; }, 120);
  Check("the window opens", window != nullptr);
  if (window == nullptr) return 1;
  HWND panel = GetDlgItem(window, 2);
  HWND status = GetDlgItem(window, 1);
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
  Screenshot(window, out + L"\\5-saved.bmp");

  // 5. Close ends the program.
  PostMessageW(window, WM_CLOSE, 0, 0);
  Check("Close ends the window", WaitFor([&] { return !IsWindow(window); }, 60));
  return failures == 0 ? 0 : 1;
}
