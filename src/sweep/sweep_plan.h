#pragma once
// A sweep cut into jobs for a scheduler the site already has: DIR/plan.json (what was
// planned: inputs, variants, and the jobs with their variants in run order), DIR/jobs.txt
// (one command per job, for GNU parallel) and DIR/sweep.sbatch (a Slurm job array running
// job $SLURM_ARRAY_TASK_ID). Vorlen never schedules anything itself. A job recomputes the
// plan from its own command line and refuses to run when it differs from plan.json, so a
// changed input is never mixed into a planned sweep.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/prefix_order.h"
#include "sweep/sweep_design.h"

namespace vorlen {

// What a plan is made from; `inputs` is a digest of the files a variant's result depends on.
struct SweepPlanInputs {
  std::string layout;
  std::string process;
  std::string measure;  // empty without --measure
  std::string inputs_digest;
  std::vector<VaryOption> vary;
  SweepDesign design;
  std::uint64_t seed = 0;
};

// plan.json's text: the same inputs, variants and jobs give the same bytes.
std::string PlanJson(const SweepPlanInputs& inputs, const std::vector<Variant>& variants,
                     const std::vector<std::vector<ScheduledVariant>>& jobs);

// What differs between a plan.json written before and this command's, for a message: the
// first line that is not the same ("the plan has \"seed\": 1 where this command has
// \"seed\": 2"), or that the files' contents or the --set options changed.
std::string PlanDifference(std::string_view planned, std::string_view now);

// A word for a POSIX shell: as it is when it needs no quoting, else in single quotes.
std::string ShellQuote(std::string_view word);

// The job command: `command` (the program and the sweep's own arguments, quoted here) with
// `--job K` added. jobs.txt holds one per job, 0 to count - 1.
std::string JobsText(const std::vector<std::string>& command, std::int32_t count);

// The Slurm batch script: an array of `count` tasks, each `command --job $SLURM_ARRAY_TASK_ID`,
// with --cpus-per-task when the sweep gave --threads and its logs in `jobs_folder` (absolute)
// when that path has no blanks (a #SBATCH line cannot quote them).
std::string SbatchScript(const std::vector<std::string>& command, std::int32_t count,
                         std::optional<std::int32_t> threads, const std::string& jobs_folder);

// FNV-1a over bytes: the digest of the inputs in plan.json (not a protection against
// intent, only against a file changed between plan and jobs).
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull);

}  // namespace vorlen
