/*
 * Holds the parts of the platform layer that make no system call of their own: exact-length reads
 * built on ReadAt, and the fitting of a file name to a rule set. FileNameWithinRules first
 * replaces single characters through IsRefusedInFileName, then looks at the name as a whole, its
 * end and its stem. The rule set is an argument, so Windows names can be made on any host.
 */
#include "base/platform.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace vorlen {

bool PositionalFile::ReadFullyAt(std::uint64_t offset, void* destination, std::size_t size) const {
  auto* to = static_cast<unsigned char*>(destination);
  while (size > 0) {
    const std::int64_t n = ReadAt(offset, to, size);
    // The end of the file (0) fails like a fault (-1); bytes already copied stay in `destination`.
    if (n <= 0) return false;
    const auto got = static_cast<std::size_t>(n);
    to += got;
    offset += got;
    size -= got;
  }
  return true;
}

bool IsRefusedInFileName(char c, FileNameRules rules) {
  if (c == '/' || c == '\0') return true;
  if (rules == FileNameRules::kPosix) return false;
  // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
  // character.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || std::strchr("\\<>:\"|?*", c) != nullptr;
}

namespace {

// CON, PRN, AUX, NUL, COM1..9, LPT1..9: Windows opens the device instead, whatever the
// extension.
bool IsWindowsDeviceName(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper(stem);
  // A device name is still one with trailing spaces before the extension.
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

std::string FileNameWithinRules(std::string name, FileNameRules rules) {
  for (char& c : name) {
    if (IsRefusedInFileName(c, rules)) c = '_';
  }
  if (rules == FileNameRules::kWindows) {
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.back() = '_';
    // Tested after the end is mended: "aux." is already "aux_" and needs no prefix, while
    // "aux.txt" becomes "_aux.txt".
    if (IsWindowsDeviceName(name)) name.insert(0, 1, '_');
  }
  return name;
}

}  // namespace vorlen
