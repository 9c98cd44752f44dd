/*
 * Turns the user's choice of formats, mesh and steps into values, and one snapshot into glb, STL
 * and vti files. ExportStep makes the folder, builds the closed solids once for both the glb and
 * the STL files, lets each chosen format plan its files in one FilePieces, and ends with a single
 * Write. ExportStepToFile goes by the extension of a file name instead and hands over to one
 * writer. Solids and snapshot layers are matched by index, and the solids must outlive Write,
 * because planned STL pieces still refer to them.
 */
#include "export/step_export.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "base/parallel.h"
#include "base/split_commas.h"
#include "base/step_file_name.h"
#include "export/file_pieces.h"
#include "export/glb_writer.h"
#include "export/stl_writer.h"
#include "export/vti_writer.h"
#include "mesh/simplified_solid.h"

namespace vorlen {
namespace {

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so each char goes through
  // unsigned char first.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<ExportFormats> ParseExportFormats(std::string_view list) {
  ExportFormats formats;
  // A repeated word only sets its flag again, so "glb,glb" equals "glb", while one unknown word
  // rejects the whole list.
  for (std::string_view word : SplitCommas(list)) {
    if (word == "glb") {
      formats.glb = true;
    } else if (word == "stl") {
      formats.stl = true;
    } else if (word == "vti") {
      formats.vti = true;
    } else {
      return std::nullopt;
    }
  }
  return formats;
}

std::optional<ExportMesh> ParseExportMesh(std::string_view text) {
  if (text == "full") return ExportMesh::kFull;
  if (text == "simplified") return ExportMesh::kSimplified;
  return std::nullopt;
}

bool ExportSteps::WantsAsItComes(std::int32_t step_number) const {
  if (all) return true;
  // Steps parsed from "last" have an empty list, so they give false here for any number.
  return std::find(numbers.begin(), numbers.end(), step_number) != numbers.end();
}

std::optional<ExportSteps> ParseExportSteps(std::string_view text) {
  ExportSteps steps;
  if (text == "all") return steps;
  // `all` starts out true and must be cleared before numbers are added, or WantsAsItComes would
  // accept every step whatever the list holds.
  steps.all = false;
  if (text == "last") {
    steps.last = true;
    return steps;
  }
  for (std::string_view word : SplitCommas(text)) {
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
    // from_chars stops at the first character that is no digit, so `end` has to be the end of the
    // word: "12x" yields 12 but is refused. "0" and "-3" fail the lower bound, and a number too
    // large for 32 bits comes back as an error.
    if (word.empty() || error != std::errc() || end != word.data() + word.size() || number < 1) {
      return std::nullopt;
    }
    steps.numbers.push_back(number);
  }
  return steps;
}

std::string LayerFileStem(const LayerSnapshot& layer) {
  return SafeFileName(fmt::format("{} {}", layer.slot, layer.legend_name));
}

std::vector<ClosedSolid> BuildStepSolids(const StructureSnapshot& snapshot, ExportMesh mesh) {
  if (mesh == ExportMesh::kFull) {
    // A layer lacking either surface keeps its default heights instead of being dropped, so entry
    // k still stands for layer k.
    std::vector<SolidHeights> layers(snapshot.layers.size());
    for (std::size_t k = 0; k < layers.size(); ++k) {
      const LayerSnapshot& layer = snapshot.layers[k];
      if (layer.bottom && layer.top) layers[k] = {*layer.bottom, *layer.top};
    }
    return BuildClosedSolids(snapshot.grid, layers);
  }
  // Layer by layer: each spreads its rows over the threads, and layers differ widely in how
  // much of the window they cover.
  std::vector<ClosedSolid> solids(snapshot.layers.size());
  const float tolerance = SolidHeightTolerance(snapshot.grid);
  for (std::size_t k = 0; k < solids.size(); ++k) {
    solids[k] = BuildSimplifiedSolid(snapshot.grid, snapshot.layers[k], tolerance);
  }
  return solids;
}

namespace {

std::string StlHeader(const StructureSnapshot& snapshot, const LayerSnapshot& layer) {
  return fmt::format("Vorlen step {} {}, layer {} {} ({}), micrometres", snapshot.step_number,
                     snapshot.title, layer.slot, layer.legend_name, layer.material);
}

// One file per layer that is present in the window, in slot order, in `folder`.
void AddStepStlPieces(const StructureSnapshot& snapshot, const std::vector<ClosedSolid>& solids,
                      const std::filesystem::path& folder, FilePieces& pieces) {
  pieces.AddFolder(folder);
  // WriteStepStl takes the solids from its caller, so the shorter list sets the limit and neither
  // is read past its end.
  const std::size_t count = std::min(snapshot.layers.size(), solids.size());
  for (std::size_t k = 0; k < count; ++k) {
    if (solids[k].Empty()) continue;
    const LayerSnapshot& layer = snapshot.layers[k];
    AddStlPieces(solids[k], StlHeader(snapshot, layer), pieces,
                 pieces.AddFile(folder / (LayerFileStem(layer) + ".stl")));
  }
}

}  // namespace

std::optional<ExportFailure> WriteStepStl(const StructureSnapshot& snapshot,
                                          const std::vector<ClosedSolid>& solids,
                                          const std::filesystem::path& folder) {
  FilePieces pieces;
  AddStepStlPieces(snapshot, solids, folder, pieces);
  return pieces.Write();
}

std::optional<ExportFailure> ExportStep(const StructureSnapshot& snapshot,
                                        const std::filesystem::path& folder,
                                        const ExportFormats& formats, ExportMesh mesh) {
  if (auto failure = MakeExportFolder(folder)) return failure;
  const std::string stem = StepFileName(snapshot.step_number, snapshot.title, "");
  // Declared at function level because the planned pieces refer to these solids until Write
  // returns.
  std::vector<ClosedSolid> solids;
  // The vti is made from the height fields alone, so a step exported only as vti skips this work.
  if (formats.glb || formats.stl) solids = BuildStepSolids(snapshot, mesh);
  // Every file of the step planned first, then all written at once on all threads: the
  // glb, the STL files, the vti, kept in that order up to the first failure.
  FilePieces pieces;
  if (formats.glb) {
    const std::filesystem::path path = folder / (stem + ".glb");
    // A failure while planning returns before Write is reached.
    if (auto failure = AddGlbPieces(snapshot, solids, pieces, pieces.AddFile(path), path)) {
      return failure;
    }
  }
  if (formats.stl) AddStepStlPieces(snapshot, solids, folder / stem, pieces);
  if (formats.vti) {
    const std::filesystem::path path = folder / (stem + ".vti");
    if (auto failure = AddVtiPieces(snapshot, pieces, pieces.AddFile(path), path)) return failure;
  }
  return pieces.Write();
}

std::optional<ExportFormats> ExportFormatOfFile(const std::filesystem::path& file) {
  const std::string extension = Lower(file.extension().string());
  // extension() keeps the dot: "a.GLB" gives ".glb" here and "glb" after the cut. A name without
  // an extension, or ending in a lone dot, is refused.
  if (extension.size() < 2) return std::nullopt;
  return ParseExportFormats(std::string_view(extension).substr(1));
}

std::optional<ExportFailure> ExportStepToFile(const StructureSnapshot& snapshot,
                                              const std::filesystem::path& file) {
  const std::optional<ExportFormats> format = ExportFormatOfFile(file);
  if (!format) return ExportFailure{file, "unknown file type (use .glb, .stl or .vti)"};
  // Handled before the solids are built, as it needs none; the other two formats use the full
  // mesh, the default of BuildStepSolids.
  if (format->vti) return WriteVti(snapshot, file);
  const std::vector<ClosedSolid> solids = BuildStepSolids(snapshot);
  if (format->glb) return WriteGlb(snapshot, solids, file);
  std::filesystem::path folder = file;
  // "out/part.stl" becomes the folder "out/part".
  folder.replace_extension();
  return WriteStepStl(snapshot, solids, folder);
}

}  // namespace vorlen
