#pragma once
// Which step of a re-read process file is the first that must run again. A step's result
// depends on the structure before it, its own values and, for a photo step, the polygons
// of its mask layer; so everything before the first step that differs in one of these can
// be restored from the last run instead of being computed again.

#include <cstdint>
#include <string>
#include <vector>

#include "gds/mask_polygons.h"
#include "process/process_file.h"

namespace vorlen {

// Which line of the setup differs, when one does (the first of them in file order).
enum class SetupChange { kNone, kSettings, kLocation, kCell };

struct StepChange {
  // The settings, location or gds lines differ (or even the substrate does): every step runs.
  bool full_run = false;
  SetupChange setup = SetupChange::kNone;
  // Steps 1 to unchanged (the substrate is step 1) need not run again. Equal to the new
  // file's step count when no step changed (steps that the new file no longer has are
  // only dropped).
  std::int32_t unchanged = 0;
  std::int32_t new_step_count = 0;

  bool nothing_changed() const { return !full_run && unchanged == new_step_count; }
};

StepChange FindFirstChange(const ProcessFile& old_file, const std::vector<MaskPolygon>& old_masks,
                           const ProcessFile& new_file,
                           const std::vector<MaskPolygon>& new_masks);

// The setup line of the two files that differs first, or kNone.
SetupChange FindSetupChange(const ProcessSetup& old_setup, const ProcessSetup& new_setup);

// The log line of a re-run: "Steps 1 to {} unchanged: running from step {}", "No step
// changed", "Running from step 1: the settings changed" (or the location, or the cell),
// or "" for a full run for any other reason.
std::string ChangeLine(const StepChange& change);

}  // namespace vorlen
