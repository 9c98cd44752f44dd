#pragma once
// The named-colour table read from colors.txt: a value that whoever reads process files
// (a run, the window, a report, a section, an export, a sweep) holds and hands to the
// reader, so two runs in one process may read with different tables. Only read once
// filled, so any number of threads may look names up in one table.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen {

struct ColorEntry {
  std::string name;  // one token, compared byte for byte
  std::int32_t red = 0;
  std::int32_t green = 0;
  std::int32_t blue = 0;  // 0..255 expected, not range-checked
};

// The entries in file order; duplicates are kept and the first one wins at lookup.
struct ColorTable {
  std::vector<ColorEntry> entries;

  // The first entry named exactly `name`, or nullptr.
  const ColorEntry* Find(std::string_view name) const;
};

// Reads the table from `path` into `table`. Every line that is neither a comment ('#' in
// column one) nor blank has the form "NAME TOKEN R, G, B" (the second token is read over).
// Returns 0 when the file was read to its end, 1 when it cannot be opened or a line does
// not match; the entries read before a bad line stay in the table. The table is replaced,
// not extended, so loading twice never doubles it.
int LoadColorTable(const std::filesystem::path& path, ColorTable& table);
// The same with colors.txt as found by FindDataFile.
int LoadColorTable(ColorTable& table);

// Parses one colour line (already cut at its line break). False when it does not match.
bool ParseColorLine(std::string_view line, ColorEntry& entry);

}  // namespace vorlen
