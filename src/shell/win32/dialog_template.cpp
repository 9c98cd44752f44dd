#include "shell/win32/dialog_template.h"

#include <cstring>

namespace vorlen {

namespace {

void PutDword(std::vector<WORD>& words, DWORD value) {
  words.push_back(LOWORD(value));
  words.push_back(HIWORD(value));
}

}  // namespace

DialogTemplate::DialogTemplate(const std::wstring& title, short width, short height) {
  // DLGTEMPLATE: style, extended style, item count (patched in Get), x, y, cx, cy.
  PutDword(words_, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
  PutDword(words_, 0);
  words_.push_back(0);
  for (const short v : {short{0}, short{0}, width, height}) words_.push_back(static_cast<WORD>(v));
  words_.push_back(0);  // no menu
  words_.push_back(0);  // the dialog class
  Text(title);
  words_.push_back(8);  // the font: 8 points
  Text(L"MS Shell Dlg");
}

void DialogTemplate::Align() {
  // Each item starts on a DWORD boundary; words_ itself starts on one.
  if (words_.size() % 2 != 0) words_.push_back(0);
}

void DialogTemplate::Text(const std::wstring& text) {
  words_.insert(words_.end(), text.begin(), text.end());
  words_.push_back(0);
}

void DialogTemplate::Add(Control control, WORD id, const std::wstring& text, DWORD style, short x,
                         short y, short width, short height) {
  Align();
  PutDword(words_, WS_CHILD | WS_VISIBLE | style);
  PutDword(words_, 0);
  for (const short v : {x, y, width, height}) words_.push_back(static_cast<WORD>(v));
  words_.push_back(id);
  words_.push_back(0xFFFF);
  words_.push_back(static_cast<WORD>(control));
  Text(text);
  words_.push_back(0);  // no creation data
  ++count_;
}

const DLGTEMPLATE* DialogTemplate::Get() {
  words_[4] = count_;  // after the two DWORDs
  return reinterpret_cast<const DLGTEMPLATE*>(words_.data());
}

}  // namespace vorlen
