#pragma once
// Reading a GDSII stream file into a GdsDatabase.
//
// Result codes: 0 success; 2 the file cannot be opened or read; 3 a PATH cannot be
// converted; 4 a UNITS value is 0 or negative, or the file has no UNITS; 5 a record
// length below 4; 6-22 and 25-28 records in the wrong place (see the reader's table);
// 29 a reference names no cell; 30 a cell places itself. The reader writes warnings and
// the cell report to the log, never the failure itself: the caller reports the code and
// discards the database.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "gds/gds_database.h"

namespace vorlen {

class MessageLog;
class GdsByteSource;

inline constexpr int kGdsOk = 0;
inline constexpr int kGdsCannotOpen = 2;
inline constexpr int kGdsBadPath = 3;
inline constexpr int kGdsBadUnits = 4;
inline constexpr int kGdsBadRecordLength = 5;
inline constexpr int kGdsUnknownReference = 29;
inline constexpr int kGdsCellPlacesItself = 30;

// database must be newly made and empty. Plain and gzip-compressed streams are read.
int ReadGdsFile(GdsDatabase& database, const std::filesystem::path& path, MessageLog& log);
// The same from a byte source (a stream in memory for tests and fuzzing).
int ReadGdsStream(GdsDatabase& database, GdsByteSource& source, MessageLog& log);

// Converts a path of the given width to a closed polygon of 2n + 1 points (n distinct
// points after consecutive repeats are dropped). path_type is 0 (flush ends) or 2 (ends
// extended by half the width). False when fewer than 2 distinct points remain or the
// path turns back on itself.
bool PathToPolygon(const std::vector<GdsPoint>& points, double width, int path_type,
                   std::vector<GdsPoint>& polygon);

}  // namespace vorlen
