#pragma once
// Runs of plain boundaries (plain_boundary.h) in a stream that can be read at any offset
// (a regular file, a buffer), found and decoded on all threads.
//
// Records are self-delimiting only from the front of the stream, so the stream is cut
// into chunks and each chunk is searched on its own for where a plain boundary starts;
// from there its records are walked to the chunk's end. A run is a claim about bytes
// alone: "from offset `begin` on there are `count` plain boundaries, back to back, up to
// `end`". It holds wherever the search started, so the reader, which walks the records
// from the front in one thread, takes a run exactly when it arrives at the run's begin
// between elements, and reads everything else record by record. A search that started
// in the wrong place gives runs the reader never arrives at: they cost time, not
// correctness. With the counts known before anything is decoded, every cell's list is
// sized once, and the runs are then decoded straight into their places, in parallel.

#include <cstddef>
#include <span>
#include <vector>

#include "gds/gds_boundary.h"
#include "gds/gds_geometry.h"

namespace vorlen {

class GdsByteSource;
class GdsPointArena;

struct BoundaryRun {
  std::size_t begin = 0;  // stream offset of the first BOUNDARY record
  std::size_t end = 0;    // stream offset just after the last ENDEL
  std::size_t count = 0;  // plain boundaries from begin to end
};

// The runs of a random-access source (GdsByteSource::RandomAccess), in stream order, each
// of at most about 128 kB so that they share out well. `chunk_bytes` is the size of
// the parts searched on their own (0: chosen from the length); the result does not depend
// on the thread count. Runs too short to be worth handing out are left out. A part that
// cannot be read gives no runs: the reader then finds the fault itself.
std::vector<BoundaryRun> FindBoundaryRuns(const GdsByteSource& source, std::size_t chunk_bytes = 0);

// A run of FindBoundaryRuns to decode into `destination` (count entries of a cell's list).
struct BoundaryRunJob {
  BoundaryRun run;
  GdsBoundary* destination = nullptr;
  // Output: the box of the run's boundaries (empty for none), the box corners of its
  // zero-size ones in order, and whether its bytes were still the plain boundaries
  // FindBoundaryRuns saw.
  GdsBox box;
  std::vector<GdsPoint> zero_size;
  bool decoded = false;
};

// Decodes every job with a destination, on all threads; the points of boundaries that
// are not rectangles go into `arena`. Before that, the pages of `lists` (the lists the
// destinations lie in) are made present, one part per thread, so that no two threads
// clear the same fresh page. Returns false when some job's bytes could not be read or
// were no longer plain boundaries (the file changed while it was read); that job's
// entries are then set to empty boundaries.
bool DecodeBoundaryRuns(const GdsByteSource& source, std::span<BoundaryRunJob> jobs,
                        std::span<const std::span<GdsBoundary>> lists, GdsPointArena& arena);

}  // namespace vorlen
