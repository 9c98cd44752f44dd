/*
 * Shows measurement results in a separate owned window, as a caption over an owner-drawn header
 * and list box. Proc ties the native window to its object while it is being created and then
 * passes its messages to Handle, which builds the controls, places them and draws the rows.
 * Refresh pulls the browsed process and snapshot through the callback, lets list_ work out the
 * rows and stores each as tab-separated text, which DrawRow splits again when painting. Open has
 * to come first, since Browse does nothing without a visible window.
 */
#include "shell/win32/measurements_window.h"

#include <string>

#include "shell/win32/wide_text.h"
#include "shell/win32/window_class.h"

namespace vorlen {

namespace {

constexpr const wchar_t* kMeasurementsClass = L"Measurements Window Class";
constexpr int kRowHeight = 18;
// The columns' left edges in the list: name, value, limit, reason.
constexpr int kColumns[4] = {6, 200, 300, 420};

// The tab-separated fields of a row.
std::vector<std::wstring> Fields(const std::wstring& row) {
  // There is one more field than there are tabs: "a\t1\t2" gives three, two adjacent tabs give an
  // empty field between them, and an empty row gives one empty field.
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = row.find(L'\t', start);
    fields.push_back(row.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
    if (tab == std::wstring::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

MeasurementsWindow::MeasurementsWindow(HWND owner, Browsed browsed, MessageLog& log)
    : owner_(owner), browsed_(std::move(browsed)), log_(log) {}

MeasurementsWindow::~MeasurementsWindow() {
  // Destroying an owner also destroys the windows it owns, so the handle may already be dead here.
  // The font goes last because the controls use it until they are destroyed.
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
}

bool MeasurementsWindow::Open() {
  if (window_ == nullptr) {
    if (!RegisterSideWindowClass(kMeasurementsClass, &MeasurementsWindow::Proc)) return false;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The returned handle is not needed: Proc stores it in window_ during WM_NCCREATE, before this
    // call returns, because the WM_CREATE handler already uses it as the parent of the controls.
    CreateWindowExW(0, kMeasurementsClass, L"Measurements", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                    CW_USEDEFAULT, 620, 360, owner_, nullptr, instance, this);
    if (window_ == nullptr) return false;
  }
  ShowWindow(window_, SW_SHOWNORMAL);
  Refresh();
  return true;
}

void MeasurementsWindow::Browse() {
  // A hidden window can skip the work, as Open refreshes the list whenever it shows the window
  // again.
  if (window_ == nullptr || !IsWindowVisible(window_)) return;
  Refresh();
}

LRESULT CALLBACK MeasurementsWindow::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<MeasurementsWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  auto* self = reinterpret_cast<MeasurementsWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE has stored the pointer, and
  // they get the default handling.
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT MeasurementsWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      HINSTANCE instance = GetModuleHandleW(nullptr);
      font_ = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                          L"Tahoma");
      // The controls start with no size; the WM_SIZE that follows creation places them through
      // LayOut.
      caption_ = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0, window_,
                                 reinterpret_cast<HMENU>(kMeasurementsCaption), instance, nullptr);
      header_ = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 0, 0, 0, 0,
                                window_, nullptr, instance, nullptr);
      rows_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"ListBox", L"",
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                                  LBS_NOINTEGRALHEIGHT | LBS_NOSEL,
                              0, 0, 0, 0, window_, reinterpret_cast<HMENU>(kMeasurementsRows), instance,
                              nullptr);
      for (HWND control : {caption_, header_, rows_}) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
      }
      return 0;
    }
    case WM_CLOSE:
      // Hiding instead of destroying keeps the controls, the font and list_ for the next Open.
      ShowWindow(window_, SW_HIDE);  // opened again by the menu item
      return 0;
    case WM_SIZE:
      LayOut();
      return 0;
    case WM_MEASUREITEM:
      // The list box asks for this while it is still being created, when rows_ is not yet set, so
      // the answer must not depend on that member.
      reinterpret_cast<MEASUREITEMSTRUCT*>(lparam)->itemHeight = kRowHeight;
      return TRUE;
    case WM_DRAWITEM:
      DrawRow(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

void MeasurementsWindow::LayOut() {
  RECT client{};
  GetClientRect(window_, &client);
  const int w = client.right;
  MoveWindow(caption_, 6, 6, w - 12, 18, TRUE);
  MoveWindow(header_, 6, 28, w - 12, kRowHeight, TRUE);
  // The list starts at 46 and leaves a margin of 6 below: with a client height of 320 it is 268
  // high and ends at 314.
  MoveWindow(rows_, 6, 28 + kRowHeight, w - 12, client.bottom - 34 - kRowHeight, TRUE);
}

void MeasurementsWindow::Refresh() {
  const ProcessFile* process = nullptr;
  const StructureSnapshot* snapshot = nullptr;
  std::string absent;
  browsed_(process, snapshot, absent);
  list_.Show(process, snapshot, log_, absent);
  SetWindowTextW(caption_, Widen(list_.caption()).c_str());
  // Redrawing is off while the list is refilled, so it is not repainted for each row; the
  // invalidation at the end paints the result once.
  SendMessageW(rows_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(rows_, LB_RESETCONTENT, 0, 0);
  for (const MeasurementListRow& row : list_.rows()) {
    std::string text = row.name + "\t" + row.value + "\t" + row.limit;
    // Only a broken row gets a fourth field, so the reason column stays blank for the others.
    if (row.broken) text += "\t" + row.reason;
    const std::wstring wide = Widen(text);
    const LRESULT index = SendMessageW(rows_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    // A negative index means the row was not added. The item data carries the broken flag to
    // DrawRow, which sees only the text otherwise.
    if (index >= 0) SendMessageW(rows_, LB_SETITEMDATA, static_cast<WPARAM>(index), row.broken ? 1 : 0);
  }
  SendMessageW(rows_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(rows_, nullptr, TRUE);
}

void MeasurementsWindow::DrawRow(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  std::vector<std::wstring> fields;
  bool broken = false;
  if (item.hwndItem == header_) {
    fields = {L"Name", L"Value (\u00b5m)", L"Limit (\u00b5m)"};
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  } else {
    // An empty list box can ask for its focus to be drawn with item -1, which has no text to
    // fetch.
    if (item.itemID == static_cast<UINT>(-1)) return;
    const LRESULT n = SendMessageW(rows_, LB_GETTEXTLEN, item.itemID, 0);
    // LB_GETTEXT also writes a terminating null, hence the extra character, which the resize below
    // drops again. An error length, being negative, counts as zero.
    std::wstring text(static_cast<std::size_t>(n > 0 ? n : 0) + 1, L'\0');
    SendMessageW(rows_, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    fields = Fields(text);
    broken = item.itemData != 0;
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  }
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old_font = SelectObject(dc, font_);
  for (std::size_t i = 0; i < fields.size() && i < 4; ++i) {
    RECT cell = r;
    cell.left = r.left + kColumns[i];
    // Each column stops 4 pixels before the next, so the value runs from 200 to 296; the last one
    // takes the rest of the row.
    cell.right = i + 1 < 4 ? r.left + kColumns[i + 1] - 4 : r.right;
    const bool red = broken && (i == 1 || i == 3);
    if (red && i == 1) {
      // The red mark: a swatch before the value.
      RECT swatch{cell.left, r.top + 4, cell.left + 10, r.bottom - 4};
      HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
      FillRect(dc, &swatch, brush);
      DeleteObject(brush);
      // In a broken row the 10-pixel swatch starts at 200 and the value text moves to 214, leaving
      // a gap of 4.
      cell.left += 14;
    }
    SetTextColor(dc, red ? RGB(255, 0, 0) : GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, fields[i].c_str(), static_cast<int>(fields[i].size()), &cell,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  SelectObject(dc, old_font);
}

}  // namespace vorlen
