/*
 * Keeps a cross-section of the current structure on screen in stages, each stored for the next. A
 * snapshot and a line give section_ and regions_ (Recut), these and the client size give pixels_
 * (Redraw), and painting only copies pixels_. A new step enters through Show and a typed line
 * through LineTyped, while a resize repeats just the drawing. Window messages reach the object
 * through the pointer that Proc stores while the window is being created.
 */
#include "shell/win32/section_window.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cwchar>
#include <string>

#include "shell/win32/wide_text.h"
#include "shell/win32/window_class.h"

namespace vorlen {

namespace {

constexpr const wchar_t* kSectionClass = L"Section Window Class";
constexpr int kBand = 34;  // the controls' band above the drawing

// A typed number, or nothing for anything else (empty, trailing text, not finite).
std::optional<double> ParseNumber(const std::wstring& text) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  const double value = std::wcstod(begin, &end);
  if (end == begin) return std::nullopt;
  while (*end == L' ' || *end == L'\t') ++end;
  // NaN is the value unequal to itself, and the limits turn away infinity, which wcstod also gives
  // for text such as 1e999. Only blanks may follow the number: "12.5 " gives 12.5, "12.5um"
  // nothing.
  if (*end != L'\0' || !(value == value) || value > 1e300 || value < -1e300) return std::nullopt;
  return value;
}

}  // namespace

SectionWindow::SectionWindow(HWND owner, BrowsedStep browsed, AbsentText absent)
    : owner_(owner), browsed_(std::move(browsed)), absent_(std::move(absent)) {}

SectionWindow::~SectionWindow() {
  // The window may be gone already, since Windows destroys owned windows with their owner and
  // window_ is not cleared then. The font goes last because the controls draw with it.
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
}

bool SectionWindow::Open() {
  if (window_ == nullptr) {
    if (!RegisterSideWindowClass(kSectionClass, &SectionWindow::Proc)) return false;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Owned by the main window: above it, minimised and closed with it.
    CreateWindowExW(0, kSectionClass, L"Cross-section", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                    CW_USEDEFAULT, 1000, 640, owner_, nullptr, instance, this);
    // Proc sets window_ during the call above, so it is tested here instead of the call's result.
    if (window_ == nullptr) return false;
  }
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
  Show(browsed_());
  return true;
}

void SectionWindow::Browse() {
  // A hidden window skips the work; Open fetches the browsed step anew when it is shown again.
  if (window_ == nullptr || !IsWindowVisible(window_)) return;
  Show(browsed_());
}

bool SectionWindow::TranslateDialogKeys(MSG& message) {
  if (window_ == nullptr || !IsWindowVisible(window_)) return false;
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  // True means that the message has been dealt with, so the message loop must not dispatch it as
  // well.
  return IsDialogMessageW(window_, &message) != 0;
}

LRESULT CALLBACK SectionWindow::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The object arrives as the last argument of CreateWindowExW. It is stored before WM_CREATE
  // comes, because CreateControls needs window_ as the parent. Messages sent earlier still, such
  // as WM_GETMINMAXINFO, find no pointer and get the default handling.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<SectionWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  auto* self = reinterpret_cast<SectionWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT SectionWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      return 0;
    case WM_CLOSE:
      ShowWindow(window_, SW_HIDE);  // opened again by the menu item, as it was
      return 0;
    case WM_SIZE:
      Redraw();
      return 0;
    case WM_COMMAND:
      // The Cut button, or Enter in a box (IDOK from the dialog keys).
      if (LOWORD(wparam) == kSectionCut || LOWORD(wparam) == IDOK) LineTyped();
      return 0;
    case WM_ERASEBKGND: {
      // The band only: the drawing covers the rest.
      RECT band{};
      GetClientRect(window_, &band);
      band.bottom = kBand;
      FillRect(reinterpret_cast<HDC>(wparam), &band, GetSysColorBrush(COLOR_BTNFACE));
      // Nonzero tells Windows that the erasing is done, so the drawing does not flash blank before
      // Paint covers it.
      return 1;
    }
    case WM_PAINT:
      Paint();
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

void SectionWindow::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  font_ = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
  // Each control starts at y 7 and is 21 high, so it ends at 28, inside the band's 34. The x and w
  // values must be kept apart by hand: the first box spans 108 to 178 and the next begins at 182.
  // The order of creation is also the Tab order.
  const auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int w, int id,
                        DWORD ex = 0) {
    HWND control = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, 7, w, 21, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    return control;
  };
  make(L"Static", L"From x, y (\u00b5m):", SS_RIGHT | SS_CENTERIMAGE, 4, 100, -1);
  boxes_[0] = make(L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, 108, 70, kSectionX0, WS_EX_CLIENTEDGE);
  boxes_[1] = make(L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, 182, 70, kSectionX0 + 1, WS_EX_CLIENTEDGE);
  make(L"Static", L"to x, y:", SS_RIGHT | SS_CENTERIMAGE, 256, 50, -1);
  boxes_[2] = make(L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, 310, 70, kSectionX0 + 2, WS_EX_CLIENTEDGE);
  boxes_[3] = make(L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, 384, 70, kSectionX0 + 3, WS_EX_CLIENTEDGE);
  make(L"Button", L"Cut", BS_DEFPUSHBUTTON | WS_TABSTOP, 462, 60, kSectionCut);
  message_ = make(L"Static", L"", SS_LEFT | SS_CENTERIMAGE, 532, 440, kSectionMessage);
}

RECT SectionWindow::DrawingRect() const {
  RECT client{};
  GetClientRect(window_, &client);
  client.top = kBand;
  // A client area lower than the band gives an empty rectangle, not a negative height: 20 high
  // yields top and bottom 34, while 500 high leaves 466 for the drawing.
  if (client.bottom < client.top) client.bottom = client.top;
  return client;
}

void SectionWindow::Show(std::shared_ptr<const StructureSnapshot> snapshot) {
  snapshot_ = std::move(snapshot);
  if (snapshot_) {
    // The line stays while it still crosses the new step's window.
    const ClippedCut kept = ClipCutLine(snapshot_->grid, line_);
    // A line that crosses only partly is kept unclipped in line_, since Recut clips it afresh for
    // each step. For a window with y from 0 to 10, the default line runs at y 5 from edge to edge.
    if (!has_line_ || kept.fit == CutFit::kOutside || kept.fit == CutFit::kNoLength) {
      const WindowBounds bounds = WindowOf(snapshot_->grid);
      const double middle = (bounds.y_min + bounds.y_max) / 2.0;
      line_ = {bounds.x_min, middle, bounds.x_max, middle};
      has_line_ = true;
      ShowLineInBoxes();
    }
  }
  Recut();
}

void SectionWindow::ShowLineInBoxes() {
  const double values[4] = {line_.x0, line_.y0, line_.x1, line_.y1};
  // Six significant digits are shown, 1234.567 as 1234.57, while line_ keeps the full value.
  for (int i = 0; i < 4; ++i) SetWindowTextW(boxes_[i], fmt::format(L"{:g}", values[i]).c_str());
}

void SectionWindow::LineTyped() {
  double values[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<double> value = ParseNumber(WindowText(boxes_[i]));
    // The first box that does not parse ends the attempt before line_ is touched, so the previous
    // line and drawing stay.
    if (!value) {
      SetWindowTextW(message_, L"Type the line's ends as numbers in micrometres");
      SetFocus(boxes_[i]);
      return;
    }
    values[i] = *value;
  }
  line_ = {values[0], values[1], values[2], values[3]};
  has_line_ = true;
  Recut();
}

void SectionWindow::Recut() {
  // Cleared first, so that a missing step or a line outside it leaves nothing of the old section
  // to draw.
  section_.reset();
  regions_.clear();
  std::wstring message = L"No step to cut: run a process first";
  if (!snapshot_ && absent_) {
    if (const std::string absent = absent_(); !absent.empty()) message = Widen(absent);
  }
  if (snapshot_) {
    const ClippedCut clipped = ClipCutLine(snapshot_->grid, line_);
    message = Widen(CutFitMessage(line_, clipped.fit));
    if (clipped.fit == CutFit::kInside || clipped.fit == CutFit::kClipped) {
      section_ = SampleSection(*snapshot_, clipped.line);
      regions_ = AllLayerRegions(*section_);
    }
  }
  SetWindowTextW(message_, message.c_str());
  Redraw();
}

void SectionWindow::Redraw() {
  // Emptied first: without a section or any room to draw, Paint then fills the area white.
  pixels_ = {};
  const RECT area = DrawingRect();
  const int w = area.right - area.left;
  const int h = area.bottom - area.top;
  if (section_ && w > 0 && h > 0) {
    const SectionView view = LayOutSection(*section_, regions_, w, h, 0.0);
    pixels_ = DrawSectionPixels(*section_, regions_, view);
  }
  InvalidateRect(window_, &area, FALSE);
}

void SectionWindow::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  const RECT area = DrawingRect();
  if (pixels_.width <= 0 || pixels_.height <= 0 || pixels_.data.empty()) {
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(window_, &paint);
    return;
  }
  // Cairo's ARGB32 words are the bytes B, G, R, A: a top-down 32-bit DIB as it is.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // The stride is in bytes, 4 to a pixel. Taking the row length from it and not from the width
  // keeps the rows aligned when they end in padding; the call below still copies only width pixels
  // of each.
  info.bmiHeader.biWidth = pixels_.stride / 4;
  info.bmiHeader.biHeight = -pixels_.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, area.left, area.top, static_cast<DWORD>(pixels_.width),
                    static_cast<DWORD>(pixels_.height), 0, 0, 0, static_cast<UINT>(pixels_.height),
                    pixels_.data.data(), &info, DIB_RGB_COLORS);
  EndPaint(window_, &paint);
}

}  // namespace vorlen
