/*
 * Finds the free bytes of the disk behind a folder and weighs a run's estimated output against
 * them. CheckOutputsFit logs the estimate when it is large, then asks the query for each
 * destination's free space, adds up the bytes per disk and compares the sums. The query is a
 * parameter, FreeDiskBytes by default, so a caller can put other figures in its place.
 */
#include "run/output_space.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "base/debug_trace.h"
#include "base/message_log.h"

namespace vorlen {

std::optional<double> FreeDiskBytes(const std::filesystem::path& folder) {
  if (const char* injected = std::getenv("VORLEN_DISK_FREE_BYTES")) {
    double value = 0.0;
    const char* end = injected + std::strlen(injected);
    // The whole text has to parse as a number of at least 0: "1e9" is taken, while "10 GB" and
    // "-1" fall through to the real query.
    const auto [ptr, ec] = std::from_chars(injected, end, value);
    if (ec == std::errc() && ptr == end && value >= 0.0) return value;
  }
  std::error_code ec;
  std::filesystem::path existing = std::filesystem::absolute(folder, ec);
  // Without an absolute path the climb below starts from the folder as given.
  if (ec) existing = folder;
  // A folder still to be made lands on the disk of the nearest one above it.
  while (!std::filesystem::exists(existing, ec) && existing.has_parent_path() &&
         existing.parent_path() != existing) {
    // A root is its own parent, which ends the climb even when nothing on the path exists.
    existing = existing.parent_path();
  }
  const std::filesystem::space_info space = std::filesystem::space(existing, ec);
  // The library marks a value it could not determine with -1 cast to the unsigned type; passed on
  // as a number it would look like an enormous disk.
  if (ec || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<double>(space.available);
}

bool CheckOutputsFit(const OutputEstimate& estimate, const std::vector<OutputDestination>& destinations,
                     MessageLog& log, const FreeSpaceQuery& free_space) {
  // The total serves the log alone; the verdict comes from the destinations' own bytes.
  const double total = estimate.Total();
  DebugTrace("Output estimate: pictures {:.0f}, exports {:.0f}, sections {:.0f}, dump {:.0f} bytes",
             estimate.pictures, estimate.exports, estimate.sections, estimate.dump);
  if (total > 1e9) {
    std::string parts;
    const auto part = [&](const char* name, double bytes) {
      if (bytes < 1e7) return;  // the parts under 0.01 GB say nothing
      parts += fmt::format("{}{} {} GB", parts.empty() ? "" : ", ", name, GigabytesText(bytes));
    };
    part("pictures", estimate.pictures);
    part("exports", estimate.exports);
    part("sections", estimate.sections);
    part("dump", estimate.dump);
    log.AddLine(fmt::format("The outputs will take about {} GB ({})", GigabytesText(total), parts));
  }
  // The bytes each disk takes, the disks told apart by their free space.
  struct Disk {
    double free = 0.0;
    double bytes = 0.0;
  };
  std::vector<Disk> disks;
  for (const OutputDestination& destination : destinations) {
    if (destination.bytes <= 0.0) continue;
    const std::optional<double> free = free_space(destination.folder);
    if (!free) continue;
    // With 5e9 bytes free, folders taking 3e9 and 4e9 share one entry of 7e9 and are refused,
    // though each would fit alone.
    auto it = std::find_if(disks.begin(), disks.end(), [&](const Disk& d) { return d.free == *free; });
    if (it == disks.end()) it = disks.insert(disks.end(), Disk{*free, 0.0});
    it->bytes += destination.bytes;
  }
  bool fits = true;
  for (const Disk& disk : disks) {
    // Outputs that fill the disk exactly still fit. The loop goes on after a failure, so each
    // overfull disk gets its own line.
    if (disk.bytes <= disk.free) continue;
    log.AddLine(fmt::format("ERROR: the outputs need about {} GB but the disk has {} GB free",
                            GigabytesText(disk.bytes), GigabytesText(disk.free)));
    fits = false;
  }
  return fits;
}

}  // namespace vorlen
