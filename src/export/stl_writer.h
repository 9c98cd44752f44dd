#pragma once
// One closed solid as binary STL: an 80-byte header, the triangle count and 50 bytes per
// triangle (facet normal, three corners, a zero attribute), little-endian floats in layout
// micrometres with z the height, as the structure has it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "export/export_file.h"
#include "export/file_pieces.h"
#include "mesh/closed_solid.h"

namespace vorlen {

// `header` goes into the 80-byte header, cut to fit (a binary STL must not start with
// "solid", so it is prefixed when it would).
std::optional<ExportFailure> WriteStl(const ClosedSolid& solid, std::string_view header,
                                      const std::filesystem::path& path);

// Plans the same file as pieces of `file` of `pieces`, written later with other files at
// once; `solid` must live until then.
void AddStlPieces(const ClosedSolid& solid, std::string_view header, FilePieces& pieces,
                  std::size_t file);

}  // namespace vorlen
