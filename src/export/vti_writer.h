#pragma once
// A step as VTK XML ImageData (.vti) of the whole grid: origin (grid_x0, grid_y0, 0),
// spacing `spacing` in micrometres, and per live layer two point arrays
// "{slot}:{legend name}:bottom" and "...:top" (Float32, heights in micrometres). The data
// are appended raw, zlib-compressed in blocks with UInt64 headers, as VTK's
// vtkZLibDataCompressor writes them.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "engine/structure_snapshot.h"
#include "export/export_file.h"
#include "export/file_pieces.h"

namespace vorlen {

// Uncompressed bytes per block; blocks are compressed in parallel.
inline constexpr std::size_t kVtiBlockBytes = std::size_t{1} << 16;

std::optional<ExportFailure> WriteVti(const StructureSnapshot& snapshot,
                                      const std::filesystem::path& path);

// Compresses the arrays now and plans the file as pieces of `file` of `pieces`, written
// later with other files at once (only the compressed arrays are held until then); the
// snapshot need not live on. A failure names `path`.
std::optional<ExportFailure> AddVtiPieces(const StructureSnapshot& snapshot, FilePieces& pieces,
                                          std::size_t file, const std::filesystem::path& path);

}  // namespace vorlen
