#pragma once
// A section as a table: a header row `distance_um,x_um,y_um` then, for every layer in slot
// order, `{slot}:{legend name}:bottom_um,{slot}:{legend name}:top_um`; one row per sample,
// values in micrometres with six decimals.

#include <filesystem>
#include <string>

#include "section/section.h"

namespace vorlen {

std::string SectionCsv(const Section& section);

// A CSV field: as it is, or quoted with its quotes doubled when it holds a comma, quote
// or line break (a legend name or a title can hold any of them).
std::string CsvField(const std::string& text);

// False when the file cannot be written whole (a file left half written is removed).
bool WriteSectionCsv(const Section& section, const std::filesystem::path& path);

}  // namespace vorlen
