// Runs of plain boundaries: what the search of a stream's parts claims must hold, and a
// run whose bytes changed before they are decoded must not be taken.

#include "gds/boundary_runs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "gds/gds_point_arena.h"
#include "gds/gds_records.h"
#include "gds/plain_boundary.h"
#include "gds_test_support.h"

namespace vorlen {
namespace {

using testing::GdsWriter;
using testing::GdsXy;
namespace rec = testing::gds;

// A cell of plain boundaries (rectangles, polygons, some of thousands of points) broken
// now and then by other elements, and by a record read over whose body holds two plain
// boundaries.
std::string MixedLayout(int elements) {
  GdsWriter look_alike;
  look_alike.Rectangle(1, 0, 0, 5, 5).Rectangle(2, 5, 5, 9, 9);
  GdsWriter w;
  w.BeginLibrary().BeginStructure("A");
  for (int i = 0; i < elements; ++i) {
    const std::int32_t x = i % 1000 * 10, y = i / 1000 * 10;
    if (i % 997 == 3) {
      w.Record(0x2C, rec::kAscii, look_alike.Bytes());  // PROPVALUE
    } else if (i % 389 == 5) {
      w.Path(1, 2, {{x, y}, {x + 8, y}});
    } else if (i % 1201 == 7) {
      std::vector<GdsXy> points;
      for (int k = 0; k < 8000; ++k) points.push_back({x + k, y + k % 2});
      points.push_back({x, y});
      w.Boundary(2, points);
    } else if (i % 50 == 9) {
      w.Boundary(3, {{x, y}, {x + 4, y}, {x + 6, y + 2}, {x + 2, y + 6}, {x, y}});
    } else {
      w.Rectangle(1 + i % 3, x, y, x + 5, y + 3);
    }
  }
  w.EndStructure().EndLibrary();
  return w.TakeBytes();
}

class BoundaryRunsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadCount(0); }
};

// Each run is `count` plain boundaries back to back from its begin to its end, and runs
// do not overlap, for parts of any size and any number of threads; with parts that are
// not tiny, nearly every plain boundary is in one.
TEST_F(BoundaryRunsTest, RunsHoldWhatTheyClaimAndCoverTheStream) {
  const std::string bytes = MixedLayout(60'000);
  const std::span<const unsigned char> stream(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size());
  std::size_t boundaries = 0;  // in the file's chain of records, walked from the front
  {
    auto source = MakeGdsMemorySource(bytes);
    GdsRecordReader records(*source);
    GdsRecord r;
    while (records.Next(r) == GdsRecordReader::Status::kRecord)
      boundaries += r.type == rec::kBoundary;
  }
  for (const int threads : {1, 16}) {
    SetThreadCount(threads);
    for (const std::size_t part : {std::size_t{0}, std::size_t{4099}, std::size_t{65537}}) {
      auto source = MakeGdsMemorySource(bytes);
      const std::vector<BoundaryRun> runs = FindBoundaryRuns(*source, part);
      std::size_t covered = 0, previous_end = 0;
      for (const BoundaryRun& run : runs) {
        ASSERT_LE(previous_end, run.begin) << part;
        std::size_t at = run.begin;
        for (std::size_t i = 0; i < run.count; ++i) {
          const std::size_t length = PlainBoundaryLength(stream.subspan(at));
          ASSERT_NE(length, 0u) << "part " << part << ", run at " << run.begin << ", boundary "
                                << i;
          at += length;
        }
        ASSERT_EQ(at, run.end) << part;
        previous_end = run.end;
        covered += run.count;
      }
      // Left out are short stretches (which tiny parts cut often); a run may also count
      // look-alikes, which are not in the chain.
      if (part != 4099) {
        EXPECT_GT(covered, boundaries * 98 / 100) << threads << " threads, part " << part;
      }
    }
  }
}

// Bytes that change between the search and the decoding (a file written while it is
// read) fail the run, which is then left empty; the other runs are decoded.
TEST_F(BoundaryRunsTest, RunWhoseBytesChangedIsNotDecoded) {
  std::string bytes = MixedLayout(20'000);
  auto source = MakeGdsMemorySource(bytes);  // reads `bytes` as they are at the time
  const std::vector<BoundaryRun> runs = FindBoundaryRuns(*source, 4099);
  ASSERT_GT(runs.size(), 3u);
  std::vector<BoundaryRunJob> jobs(runs.size());
  std::size_t total = 0;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    jobs[j].run = runs[j];
    total += runs[j].count;
  }
  std::vector<GdsBoundary> list(total, GdsBoundary::Rectangle(9, 0, {0, 0}, {1, 1}));
  for (std::size_t j = 0, at = 0; j < jobs.size(); at += jobs[j].run.count, ++j)
    jobs[j].destination = list.data() + at;
  // The ENDEL of the changed run's last boundary becomes something else.
  const std::size_t changed = runs.size() / 2;
  bytes[runs[changed].end - 2] = 0x12;
  GdsPointArena arena;
  const std::span<GdsBoundary> lists[] = {list};
  EXPECT_FALSE(DecodeBoundaryRuns(*source, jobs, lists, arena));
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    EXPECT_EQ(jobs[j].decoded, j != changed) << j;
    for (std::size_t i = 0; i < jobs[j].run.count; ++i) {
      const GdsBoundary& b = jobs[j].destination[i];
      if (j == changed) {
        ASSERT_TRUE(b.points().empty()) << i;
      } else {
        ASSERT_FALSE(b.points().empty()) << j << " " << i;
        ASSERT_NE(b.layer, 9) << j << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vorlen
