#pragma once
// A prepared sweep run in one process into a folder: DIR/NNN per variant (its process file
// as it ran, the pictures the caller draws, the exports of the chosen steps; the files of
// the steps it shares with the variant it went on from are that variant's, copied), then
// the results table and the plots. The command line's sweep and its jobs, and the window's
// Sweep… dialog, all run a sweep through here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "export/step_export.h"
#include "gds/gds_database.h"
#include "run/stop_token.h"
#include "sweep/sweep_runner.h"
#include "sweep/sweep_session.h"

namespace vorlen {

// Draws the picture of a step of a variant into its folder; false when it could not
// (the function has logged why).
using SweepPictureFunction =
    std::function<bool(const ProcessFile& process, const StructureSnapshot& snapshot,
                       const ProcessStep& step, const std::filesystem::path& folder)>;

struct SweepFolderOptions {
  std::optional<ExportFormats> exports;  // none: no exports
  ExportSteps export_steps;
  // Pictures of every step (all) or of the last one; none without a picture function.
  bool all_pictures = false;
  SweepPictureFunction picture;
  std::uint64_t memory_budget = 0;
  StopToken stop;
  // Before each variant: its position in the run (from 0) and the number of variants.
  std::function<void(std::size_t position, std::size_t count)> progress;
};

struct SweepFolderRun {
  std::vector<VariantResult> results;  // one per variant of the sweep (indexed like them)
  SweepRunStats stats;
  bool written = false;  // the table was written
  bool stopped = false;  // a stop request ended it early; no table was written
};

// The folder of a variant: "{:03d}" of its number.
std::string VariantFolderName(const Variant& variant);

// Writes `text` through the atomic writer; false (with an ERROR line) when it cannot.
bool WriteSweepFile(const std::filesystem::path& path, const std::string& text, MessageLog& log);
// Creates a folder with its parents; false (with an ERROR line) when it cannot.
bool MakeSweepFolder(const std::filesystem::path& folder, MessageLog& log);

// Runs `order` (all of the sweep's or one job's) into `root`/NNN and writes `results_path`
// (the rows of the variants run, in variant order) unless a stop ended it. Logs the summary
// of the run.
SweepFolderRun RunSweepIntoFolder(const PreparedSweep& sweep, const std::vector<ScheduledVariant>& order,
                                  const GdsDatabase& layout, const std::filesystem::path& root,
                                  const std::filesystem::path& results_path,
                                  const std::string& process_name, const SweepFolderOptions& options,
                                  MessageLog& log);

// The plots of results into DIR/plots; false (with ERROR lines) when one cannot be written.
bool WriteSweepPlotsInto(const std::filesystem::path& out, const PreparedSweep& sweep,
                         const std::vector<VariantResult>& results, MessageLog& log);

}  // namespace vorlen
