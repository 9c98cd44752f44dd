#pragma once
// Merging the jobs of a planned sweep: each job K leaves DIR/jobs/K/results.csv (in one
// piece) with the header of the whole sweep and the rows of its variants, and after it
// DIR/jobs/K/finished.txt: the plan it ran under and its failed variants. The merge checks
// that every job finished under this plan with exactly its variants and gives the rows in
// variant order: the results.csv of the same sweep run in one process.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vorlen {

struct CollectedResults {
  std::vector<std::int32_t> missing;  // jobs without their results file, ascending
  std::vector<std::string> faults;    // results files that are not their job's
  std::vector<std::int32_t> failed;   // variants a job could not run to the end, ascending
  std::string results;                // the merged table, when nothing is missing or wrong
  bool ok() const { return missing.empty() && faults.empty(); }
};

// `jobs[K]` are job K's variant numbers; `header` is the sweep's results header; `plan`
// the text of plan.json.
CollectedResults CollectJobResults(const std::filesystem::path& jobs_folder,
                                   const std::vector<std::vector<std::int32_t>>& jobs,
                                   const std::string& header, std::string_view plan);

// What a job writes after its results file: a digest of the plan, then its failed variants.
std::string JobFinishedText(std::string_view plan, const std::vector<std::int32_t>& failed);
std::filesystem::path JobFinishedPath(const std::filesystem::path& jobs_folder, std::int32_t job);

// The results file of job K in the jobs folder.
std::filesystem::path JobResultsPath(const std::filesystem::path& jobs_folder, std::int32_t job);

}  // namespace vorlen
