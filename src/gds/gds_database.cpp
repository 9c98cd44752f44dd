/*
 * Looks cells up by a linear scan in list order, and rewrites raw name bytes as UTF-8 for
 * messages.
 */
#include "gds/gds_database.h"

namespace vorlen {

const GdsCell* GdsDatabase::FindCell(std::string_view name) const {
  for (const auto& cell : cells) {
    if (cell->name == name) return cell.get();
  }
  return nullptr;
}

std::string PrintableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out.push_back(ch);
    } else {
      // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace vorlen
