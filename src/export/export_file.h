#pragma once
// Writing one export file through the atomic writer (base/atomic_file.h), so that no
// half-written file is ever left under its name, and the export folder.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/atomic_file.h"

namespace vorlen {

// Why a file or folder of an export could not be written, for
// "ERROR: could not write {path}: {reason}".
using ExportFailure = WriteFailure;

// Calls `write` with the open temporary file; `write` returns false when it has a reason
// of its own to give up (then `reason` is used, or the last system error). Nothing is
// left behind on any failure.
std::optional<ExportFailure> WriteExportFile(
    const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write);

// Creates `folder` with its parents when missing.
std::optional<ExportFailure> MakeExportFolder(const std::filesystem::path& folder);

// A "/" (from a step title or a layer's legend name) is written as "_", as the pictures'
// file names do, so that every file lands in its folder.
std::string SafeFileName(std::string name);

}  // namespace vorlen
