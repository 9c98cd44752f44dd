#include "sweep/sweep_collect.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "process/text_lines.h"

namespace vorlen {

std::filesystem::path JobResultsPath(const std::filesystem::path& jobs_folder, std::int32_t job) {
  return jobs_folder / std::to_string(job) / "results.csv";
}

CollectedResults CollectJobResults(const std::filesystem::path& jobs_folder,
                                   const std::vector<std::vector<std::int32_t>>& jobs,
                                   const std::string& header) {
  CollectedResults collected;
  std::map<std::int32_t, std::string> rows;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const auto job = static_cast<std::int32_t>(k);
    const std::filesystem::path path = JobResultsPath(jobs_folder, job);
    const std::optional<std::string> read = ReadWholeFile(path);
    if (!read) {
      collected.missing.push_back(job);
      continue;
    }
    const std::string& text = *read;
    if (text.compare(0, header.size(), header) != 0) {
      collected.faults.push_back(
          fmt::format("{} has another header than this sweep's: was it planned again?", path.string()));
      continue;
    }
    std::set<std::int32_t> found;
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
      const auto [ptr, ec] = std::from_chars(row.data(), row.data() + row.size(), number);
      if (ec != std::errc() || (*ptr != ',' && *ptr != '\n')) {
        well_formed = false;
        break;
      }
      found.insert(number);
      rows[number] = row;
      start = end + 1;
    }
    const std::set<std::int32_t> expected(jobs[k].begin(), jobs[k].end());
    if (!well_formed || found != expected) {
      collected.faults.push_back(
          fmt::format("{} does not hold the rows of job {}'s variants", path.string(), job));
    }
  }
  if (!collected.ok()) return collected;
  collected.results = header;
  for (const auto& [number, row] : rows) collected.results += row;
  return collected;
}

}  // namespace vorlen
