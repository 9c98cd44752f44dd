#pragma once
// The named-colour table read from colors.txt. It is filled once at start-up, before any
// process file is read or any step runs, and only read afterwards; lookups need no lock.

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
using ColorTable = std::vector<ColorEntry>;

// Reads the table from `path`. Every line that is neither a comment ('#' in column one)
// nor blank has the form "NAME TOKEN R, G, B" (the second token is read over). Returns 0
// when the file was read to its end, 1 when it cannot be opened or a line does not match;
// the entries read before a bad line stay in the table. The table is replaced, not
// extended, so loading twice never doubles it.
int LoadColorTable(const std::filesystem::path& path);
// The same with colors.txt as found by FindDataFile.
int LoadColorTable();

// The first entry named exactly `name`, or nullptr.
const ColorEntry* FindColor(std::string_view name);

// The table as loaded.
const ColorTable& GetColorTable();

// Parses one colour line (already cut at its line break). False when it does not match.
bool ParseColorLine(std::string_view line, ColorEntry& entry);

// Puts a table in place for tests that do not want to read a file. Not for use while
// other threads read the table.
void SetColorTableForTesting(std::vector<ColorEntry> entries);

}  // namespace vorlen
