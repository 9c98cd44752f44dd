#pragma once
// Reading a GDSII stream file into a GdsDatabase.
//
// The result is a GdsResult code (gds_result.h); where each record may stand is the table
// in gds_record_rules.h. The reader writes warnings and the cell report to the log, never
// the failure itself: the caller reports the code and discards the database.

#include <cstddef>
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

// How a stream is read; the defaults suit every file, other values are for tests. The
// result never depends on them, nor on the thread count.
struct GdsReadOptions {
  // A random-access stream of at least 1 MB is searched for runs of plain boundaries
  // (boundary_runs.h) in parts of this size when there is more than one thread; 0
  // chooses the size from the stream's length. Any other value has every random-access
  // stream searched, on any number of threads.
  std::size_t scan_chunk_bytes = 0;
};
int ReadGdsStream(GdsDatabase& database, GdsByteSource& source, MessageLog& log,
                  const GdsReadOptions& options);

}  // namespace vorlen
