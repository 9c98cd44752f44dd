#pragma once
// Exporting one step into a folder, in the formats asked for, under the names the pictures
// use ("{:03d} {title}" with the step number, the substrate being step 1):
//   {stem}.glb, {stem}/{slot} {legend name}.stl (one solid per file), {stem}.vti.
// What the command line and the window choose (formats, steps) is parsed here too.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/structure_snapshot.h"
#include "export/export_file.h"
#include "mesh/closed_solid.h"

namespace vorlen {

struct ExportFormats {
  bool glb = false;
  bool stl = false;
  bool vti = false;
};

// A comma-separated list of glb, stl and vti (each at most once is not required);
// nothing for an empty list or an unknown word.
std::optional<ExportFormats> ParseExportFormats(std::string_view list);

// The solids of the glb and STL files: every cell of the grid, or the simplified surfaces
// (within the pictures' error bound) closed the same way, for smaller files.
enum class ExportMesh { kFull, kSimplified };

// "full" or "simplified"; nothing for anything else.
std::optional<ExportMesh> ParseExportMesh(std::string_view text);

// The steps to export: every step, the last one of the run, or the listed step numbers.
struct ExportSteps {
  bool all = true;
  bool last = false;
  std::vector<std::int32_t> numbers;

  // Whether a finished step is wanted as it comes (`last` is decided when the run ends).
  bool WantsAsItComes(std::int32_t step_number) const;
};

// "all", "last" or "K[,K...]" with positive step numbers; nothing for anything else.
std::optional<ExportSteps> ParseExportSteps(std::string_view text);

// "{slot} {legend name}", made safe for a file name.
std::string LayerFileStem(const LayerSnapshot& layer);

// The closed solid of every layer of the snapshot, in its order, each built on all threads.
std::vector<ClosedSolid> BuildStepSolids(const StructureSnapshot& snapshot,
                                         ExportMesh mesh = ExportMesh::kFull);

// Writes the chosen files of one step into `folder` (created when missing). Stops at the
// first failure, which it returns; files written before it stay, none is half written.
std::optional<ExportFailure> ExportStep(const StructureSnapshot& snapshot,
                                        const std::filesystem::path& folder,
                                        const ExportFormats& formats,
                                        ExportMesh mesh = ExportMesh::kFull);

// The STL files of a step into `folder` (created when missing), one per layer that is
// present in the window.
std::optional<ExportFailure> WriteStepStl(const StructureSnapshot& snapshot,
                                          const std::vector<ClosedSolid>& solids,
                                          const std::filesystem::path& folder);

// The format a file name asks for by its extension (.glb, .stl, .vti, any case); nothing
// for another one.
std::optional<ExportFormats> ExportFormatOfFile(const std::filesystem::path& file);

// Writes one step to a file the user named, in the format of its extension: the .glb or
// .vti file itself; for .stl a folder of that name without the extension holding one file
// per layer.
std::optional<ExportFailure> ExportStepToFile(const StructureSnapshot& snapshot,
                                              const std::filesystem::path& file);

}  // namespace vorlen
