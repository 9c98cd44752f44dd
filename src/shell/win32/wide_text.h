/*
 * Turns UTF-8 into UTF-16 for the wide Windows calls and reads a window's text into a string.
 */
#pragma once
// UTF-8 text to Windows' UTF-16 and back.

#include <windows.h>

#include <string>
#include <string_view>

namespace vorlen {

inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  // This call only counts the UTF-16 units; the second one fills a string of that size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// A window's text.
inline std::wstring WindowText(HWND window) {
  const int n = GetWindowTextLengthW(window);
  // One more for the terminating null, which the resize cuts off again.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace vorlen
