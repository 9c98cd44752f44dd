#pragma once
// Reading a GDSII stream file into a GdsDatabase.
//
// The result is a GdsResult code (gds_result.h); where each record may stand is the table
// in gds_record_rules.h. The reader writes warnings and the cell report to the log, never
// the failure itself: the caller reports the code and discards the database.

#include <filesystem>

#include "gds/gds_database.h"
#include "gds/gds_result.h"

namespace vorlen {

class MessageLog;
class GdsByteSource;

// database must be newly made and empty. Plain and gzip-compressed streams are read.
int ReadGdsFile(GdsDatabase& database, const std::filesystem::path& path, MessageLog& log);
// The same from a byte source (a stream in memory for tests and fuzzing).
int ReadGdsStream(GdsDatabase& database, GdsByteSource& source, MessageLog& log);

}  // namespace vorlen
