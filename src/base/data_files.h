#pragma once
// Data files (colors.txt, the shaders, the icon) are looked for in the working directory
// first, then beside the executable, then in the installed data folder.

#include <filesystem>
#include <string_view>

namespace vorlen {

// The first existing candidate, or the bare name (so that opening it fails with the
// name the user would look for) when none exists.
std::filesystem::path FindDataFile(std::string_view name);

// Remembers the executable's path (argv[0] or /proc/self/exe) for the second candidate.
void SetExecutablePath(const std::filesystem::path& path);

}  // namespace vorlen
