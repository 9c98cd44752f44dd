#pragma once
// Everything a sweep knows before its first step: the varied arguments and the steps they
// touch, the design's variants, each variant's process file read and checked with its
// overrides applied as if the file said them, the measurements checked against every
// variant, and the order of shared prefixes. Any fault of any variant is reported (naming
// the variant and its values) before anything runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "measure/measurement.h"
#include "process/color_table.h"
#include "process/process_file.h"
#include "sweep/prefix_order.h"
#include "sweep/sweep_design.h"
#include "sweep/sweep_plan.h"
#include "sweep/sweep_results.h"

namespace vorlen {

struct SweepRequest {
  std::filesystem::path layout;
  std::filesystem::path process;
  std::vector<std::string> vary;  // NAME.ARG=VALUES texts
  std::vector<std::string> set;   // NAME.ARG=VALUE overrides of every variant
  std::string design = "grid";
  std::uint64_t seed = 1;
  std::optional<std::filesystem::path> measure;
  ColorTable colors;  // what the process file and its variants are read with
};

struct PreparedSweep {
  ProcessFile base;  // the file with the fixed overrides only
  std::vector<VaryOption> vary;
  SweepDesign design;
  std::vector<Variant> variants;
  std::vector<ProcessFile> processes;      // per variant
  std::vector<std::string> process_texts;  // per variant: the file as it runs
  std::vector<std::int32_t> touched;       // per --vary: the step it touches (0: the setup)
  std::int32_t step_count = 0;
  std::vector<Measurement> measurements;
  std::vector<SweepMeasure> measures;
  std::vector<ScheduledVariant> order;
  SweepPlanInputs plan_inputs;
};

// Reads and checks everything, logging each fault; nothing when there was one (exit 1),
// with *usage set when the fault was in the command's own words (--vary, --design: exit 2).
std::optional<PreparedSweep> PrepareSweep(const SweepRequest& request, MessageLog& log,
                                          bool* usage);

// The "variant,ARG..." line that introduces a variant's faults and its log: "Variant 3
// (e.depth=1200, d.thickness=50)".
std::string VariantLabel(const PreparedSweep& sweep, const Variant& variant);

}  // namespace vorlen
