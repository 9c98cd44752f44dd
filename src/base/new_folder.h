#pragma once
// A folder that is new for this run: the one asked for or, when that exists already (two
// runs started in the same second name their folders alike), the same name with " (2)",
// " (3)" … after it. Made with one system call each, so two processes never get the same.

#include <filesystem>
#include <optional>
#include <string>

namespace vorlen {

// Creates `wanted` (its parent must exist) or the first of "wanted (2)" … "wanted (999)"
// that does not exist yet, and returns it; nothing when none could be made (the parent is
// missing or not writable, or all of them exist).
std::optional<std::filesystem::path> MakeNewFolder(const std::filesystem::path& wanted);

// The output folder of a command: `out` (--out DIR: created with its parents when missing,
// reused when it exists) or else a new folder made by MakeNewFolder(default_folder).
// Nothing when it cannot be made (or `out` names something that is not a folder).
// Makes `folder` with its parents when it is missing; true when it is a folder then, else
// false with the reason in *reason (the system's, or "not a folder" for a file there).
bool MakeFolderWithParents(const std::filesystem::path& folder, std::string* reason);

std::optional<std::filesystem::path> MakeOutputFolder(const std::optional<std::filesystem::path>& out,
                                                      const std::filesystem::path& default_folder);

}  // namespace vorlen
