#pragma once
// The pieces of `vorlen section`: its option values and file names.

#include <filesystem>
#include <optional>
#include <string>

#include "section/cut_line.h"

namespace vorlen {

// "X0,Y0,X1,Y1" of four finite numbers; nothing when malformed.
std::optional<CutLine> ParseCutLine(const std::string& text);

// The pictures' time-stamped folder beside the process file, with "section" in its name.
std::filesystem::path SectionFolderName(const std::filesystem::path& process);

}  // namespace vorlen
