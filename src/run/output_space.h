#pragma once
// Whether the files of a run fit on the disks they go to, asked before its first step.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "run/output_estimate.h"

namespace vorlen {

class MessageLog;

// The free bytes of the disk that holds `folder` (or the nearest folder above it that
// exists, for a folder still to be made); nothing when the system does not say. The
// environment variable VORLEN_DISK_FREE_BYTES, when set to a number, is every disk's free
// space instead (for tests of a full disk without one).
std::optional<double> FreeDiskBytes(const std::filesystem::path& folder);

struct OutputDestination {
  std::filesystem::path folder;
  double bytes = 0.0;
};

// Destinations on one disk count together: folders that report the same free bytes are
// taken as one disk (two disks with the very same free space to the byte are rare, and the
// mistake only makes the check stricter).
using FreeSpaceQuery = std::function<std::optional<double>(const std::filesystem::path&)>;

// Logs "The outputs will take about X GB (...)" when the estimate is over 1 GB; when the
// outputs of a disk do not fit logs "ERROR: the outputs need about X GB but the disk has
// Y GB free" and gives false. A disk whose free space is unknown is not held against the run.
bool CheckOutputsFit(const OutputEstimate& estimate, const std::vector<OutputDestination>& destinations,
                     MessageLog& log, const FreeSpaceQuery& free_space = FreeDiskBytes);

}  // namespace vorlen
