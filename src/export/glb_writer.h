#pragma once
// A step as binary glTF 2.0 (.glb): one node and mesh per live layer, named by its legend
// name with "extras": {"slot", "material"}, a PBR material from the layer's colour (BLEND
// when its alpha is below 1), positions and unit normals. glTF wants +Y up: a layout point
// (x, y) at height z is written as (x, z, -y), in micrometres (asset.extras says so).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/structure_snapshot.h"
#include "export/export_file.h"
#include "export/file_pieces.h"
#include "mesh/closed_solid.h"

namespace vorlen {

// `solids` holds the closed solid of every layer of `snapshot`, in the same order; layers
// whose solid is empty (absent from the window) get no node.
std::optional<ExportFailure> WriteGlb(const StructureSnapshot& snapshot,
                                      const std::vector<ClosedSolid>& solids,
                                      const std::filesystem::path& path);
// The same file's bytes appended to `out` (for a page that embeds the step); false when
// the model could not be written.
bool EncodeGlb(const StructureSnapshot& snapshot, const std::vector<ClosedSolid>& solids,
               std::string& out);

// Plans the same file as pieces of `file` of `pieces` (written later, with other files at
// once); the solids must live until then. A failure (a model beyond the 4 GB a .glb can
// hold) names `path`.
std::optional<ExportFailure> AddGlbPieces(const StructureSnapshot& snapshot,
                                          const std::vector<ClosedSolid>& solids,
                                          FilePieces& pieces, std::size_t file,
                                          const std::filesystem::path& path);

}  // namespace vorlen
