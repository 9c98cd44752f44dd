/*
 * Merges the result tables of the jobs into one, or reports which jobs stand in the way. Each job
 * passes the same gates in turn: both files present, the plan digest, the table's header, then the
 * variant numbers of its rows. Rows gather in a map keyed by variant number, which puts them in
 * order whatever job they came from. JobFinishedText gives both the text a job leaves and the
 * prefix the merge expects, so the two cannot drift apart.
 */
#include "sweep/sweep_collect.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "process/text_lines.h"
#include "sweep/sweep_plan.h"

namespace vorlen {

std::filesystem::path JobResultsPath(const std::filesystem::path& jobs_folder, std::int32_t job) {
  return jobs_folder / std::to_string(job) / "results.csv";
}

std::filesystem::path JobFinishedPath(const std::filesystem::path& jobs_folder, std::int32_t job) {
  return jobs_folder / std::to_string(job) / "finished.txt";
}

std::string JobFinishedText(std::string_view plan, const std::vector<std::int32_t>& failed) {
  std::string text = fmt::format("plan {:016x}\nfailed", Fnv1a(plan));
  for (std::int32_t number : failed) text += fmt::format(" {}", number);
  return text + "\n";
}

CollectedResults CollectJobResults(const std::filesystem::path& jobs_folder,
                                   const std::vector<std::vector<std::int32_t>>& jobs,
                                   const std::string& header, std::string_view plan) {
  CollectedResults collected;
  std::map<std::int32_t, std::string> rows;
  // With no failed variants the text is the plan line and then "failed"; cut after the first line
  // break, it leaves just the part that depends on the plan.
  const std::string plan_line = JobFinishedText(plan, {});
  const std::string_view plan_prefix = std::string_view(plan_line).substr(0, plan_line.find('\n') + 1);
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const auto job = static_cast<std::int32_t>(k);
    const std::filesystem::path path = JobResultsPath(jobs_folder, job);
    const std::optional<std::string> read = ReadWholeFile(path);
    // The finished file comes last: without it the job was killed while writing.
    const std::optional<std::string> finished = ReadWholeFile(JobFinishedPath(jobs_folder, job));
    if (!read || !finished) {
      collected.missing.push_back(job);
      continue;
    }
    // Results of an earlier plan would be merged into this one's as if they were its own.
    if (finished->compare(0, plan_prefix.size(), plan_prefix) != 0) {
      collected.faults.push_back(fmt::format(
          "{}: job {} ran under another plan than this one (was the sweep planned again "
          "since?): run job {} again",
          path.string(), job, job));
      continue;
    }
    {
      // The comparison above held, so the text is at least as long as the prefix and substr cannot
      // throw.
      std::istringstream words(finished->substr(plan_prefix.size()));
      std::string word;
      words >> word;  // "failed"
      for (std::int32_t number = 0; words >> number;) collected.failed.push_back(number);
    }
    const std::string& text = *read;
    if (text.compare(0, header.size(), header) != 0) {
      collected.faults.push_back(
          fmt::format("{} has another header than this sweep's: was it planned again?", path.string()));
      continue;
    }
    std::set<std::int32_t> found;
    // The first row is read from the byte after the header, so `header` has to carry its own line
    // break.
    std::size_t start = header.size();
    bool well_formed = true;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {  // a row without its line break was cut short
        well_formed = false;
        break;
      }
      const std::string row = text.substr(start, end + 1 - start);
      std::int32_t number = 0;
      // The row ends in a line break, which is no digit, so ptr stops at or before it and can be
      // read: "12,0.5" gives 12 with ptr at the comma.
      const auto [ptr, ec] = std::from_chars(row.data(), row.data() + row.size(), number);
      if (ec != std::errc() || (*ptr != ',' && *ptr != '\n')) {
        well_formed = false;
        break;
      }
      found.insert(number);
      rows[number] = row;
      start = end + 1;
    }
    // The order of the rows within a file does not matter; a variant that is absent or belongs to
    // another job does.
    const std::set<std::int32_t> expected(jobs[k].begin(), jobs[k].end());
    if (!well_formed || found != expected) {
      collected.faults.push_back(
          fmt::format("{} does not hold the rows of job {}'s variants", path.string(), job));
    }
  }
  // One missing or faulty job leaves `results` empty, so callers have to ask ok() before using it.
  if (!collected.ok()) return collected;
  std::sort(collected.failed.begin(), collected.failed.end());
  collected.results = header;
  for (const auto& [number, row] : rows) collected.results += row;
  return collected;
}

}  // namespace vorlen
