// Large runs of plain boundaries are found and decoded on all threads where the stream
// can be read at any offset, and decoded by the walk itself elsewhere: the database, the
// log and the result code must depend on neither, nor on where the stream's parts for
// the search begin.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "base/platform.h"
#include "gds/gds_reader.h"
#include "gds/gds_records.h"
#include "gds_test_support.h"

#include "support/gzip_file.h"

namespace vorlen {
namespace {

using testing::GdsWriter;
using testing::GdsXy;
namespace rec = testing::gds;

// Everything a reader fills in, as text, so that two loads compare in one assertion.
std::string Describe(const testing::Loaded& loaded) {
  std::ostringstream out;
  out << "code " << loaded.code << "\n";
  for (const auto& line : loaded.lines) {
    // The load time is the one line that differs between runs.
    if (line.rfind("GDS database finished loading in", 0) != 0) out << line << "\n";
  }
  for (const auto& cell : loaded.db.cells) {
    out << "cell " << cell->name << " " << cell->boundaries.size() << "\n";
    for (const GdsBoundary& b : cell->boundaries) {
      out << b.layer << ":";
      for (const GdsPoint p : b.points()) out << " " << p.x << "," << p.y;
      out << "\n";
    }
    for (const GdsSref& s : cell->srefs) out << "sref " << s.target_name << " " << s.origin.x << "\n";
    for (const GdsAref& a : cell->arefs) out << "aref " << a.target_name << " " << a.columns << "\n";
  }
  return out.str();
}

// The first line where two descriptions differ (both sides), or "" when they are equal:
// a full description runs to megabytes.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
  std::istringstream a(actual), e(expected);
  std::string la, le;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_e = static_cast<bool>(std::getline(e, le));
    if (!more_a && !more_e) return "";
    if (!more_a || !more_e || la != le)
      return "line " + std::to_string(line) + ": '" + la + "' instead of '" + le + "'";
  }
}

// The bytes of two plain boundaries: a part searched on its own that starts before
// them may take them for the start of a run.
std::string TwoPlainBoundaries() {
  GdsWriter w;
  w.Rectangle(1, 0, 0, 5, 5).Rectangle(2, 5, 5, 9, 9);
  return w.TakeBytes();
}

// Cells of tens of thousands of boundaries of every shape the fast path takes, in long
// runs broken by paths, references, texts and elements that warn, so that runs start
// and end at assorted places and plain boundaries also come one by one; and records
// that hold what looks like plain boundaries, for the search of a part to start in.
void WriteCell(GdsWriter& w, const std::string& name, int elements, int seed) {
  w.BeginStructure(name);
  const std::string look_alike = TwoPlainBoundaries();
  std::vector<GdsXy> look_alike_points;
  for (std::size_t at = 0; at < look_alike.size(); at += 8) {
    auto word = [&](std::size_t k) {
      const auto* b = reinterpret_cast<const unsigned char*>(look_alike.data() + k);
      return static_cast<std::int32_t>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                       (std::uint32_t{b[2]} << 8) | b[3]);
    };
    look_alike_points.push_back({word(at), word(at + 4)});
  }
  for (int i = 0; i < elements; ++i) {
    // The first few of every 211 elements break the run of plain boundaries.
    const int run = (i + seed) % 211;
    const int shape = run < 8 ? run : 8 + (i * 13 + i / 97) % 20;
    const std::int32_t x = i % 503 * 20, y = i / 503 * 20, layer = 1 + (i + seed) % 7;
    switch (shape) {
      case 0:  // a path; the first of type 1 warns, once
        w.Path(layer, 4, {{x, y}, {x + 10, y}, {x + 10, y + 10}}, i % 2 == 0 ? 1 : 0);
        break;
      case 1:
        w.Sref("leaf", {x, y});
        break;
      case 2:
        w.Text(layer, {x, y}, "t");
        break;
      case 3:  // without coordinates: dropped with a warning
        w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {layer}).EndElement();
        break;
      case 4:  // a LAYER of two values: not the plain form
        w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {layer, 9});
        w.Points({{x, y}, {x + 3, y}, {x + 3, y + 3}, {x, y + 3}, {x, y}}).EndElement();
        break;
      case 5:  // a plain boundary alone between the others
        w.Rectangle(layer, x, y, x + 7, y + 7);
        break;
      case 6:  // look-alikes in a record read over and in a text's points
        if (i % 2 == 0) {
          w.Record(0x2C, rec::kAscii, look_alike);  // PROPVALUE
        } else {
          w.Record(rec::kText, 0).Int16(rec::kLayer, {layer}).Points(look_alike_points);
          w.EndElement();
        }
        break;
      case 7:  // a boundary of thousands of points, now and then the longest there is
        if (i % 5 == 0) {
          std::vector<GdsXy> points;
          const int count = i % 3 == 0 ? 8191 : 1000 + i % 997;
          for (int k = 0; k + 1 < count; ++k) points.push_back({x + k, y + (k % 2) * 9});
          points.push_back({x, y});
          w.Boundary(layer, points);
        } else {
          w.Rectangle(layer, x, y, x + 3, y + 11);
        }
        break;
      case 8:  // zero size: warned about after the last record, in file order
        w.Boundary(layer, {{x, y}, {x + 5, y}, {x, y}});
        break;
      case 9:  // five points that are no rectangle
        w.Boundary(layer, {{x, y}, {x + 9, y}, {x + 5, y + 4}, {x, y + 4}, {x, y}});
        break;
      case 10:  // eight points
        w.Boundary(layer, {{x, y}, {x + 4, y}, {x + 6, y + 2}, {x + 6, y + 6},
                           {x + 4, y + 8}, {x, y + 8}, {x - 2, y + 4}, {x, y}});
        break;
      case 11:  // without DATATYPE
        w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {layer});
        w.Points({{x, y}, {x + 3, y}, {x + 3, y + 3}, {x, y + 3}, {x, y}}).EndElement();
        break;
      default:
        w.Rectangle(layer, x, y, x + 10 + shape, y + 5);
    }
  }
  w.EndStructure();
}

enum class Ending { kComplete, kFaultInside, kCutInsideStructure, kElementOpenBeforeARun };

std::string Layout(Ending ending) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("leaf").Rectangle(1, 0, 0, 3, 3).EndStructure();
  WriteCell(w, "a", 40'000, 0);
  WriteCell(w, "b", 25'000, 5);
  if (ending == Ending::kComplete) {
    w.BeginStructure("top").Sref("a", {0, 0}).Sref("b", {100, 0}).EndStructure().EndLibrary();
    return w.TakeBytes();
  }
  if (ending == Ending::kElementOpenBeforeARun) {
    // A run of plain boundaries that the walk arrives at inside a text: its first
    // BOUNDARY is out of place (code 8), not the start of a run.
    w.BeginStructure("c").Record(rec::kText, 0).Int16(rec::kLayer, {1});
    for (int i = 0; i < 5000; ++i) w.Rectangle(1, i, 0, i + 1, 1);
    w.EndStructure().EndLibrary();
    return w.TakeBytes();
  }
  std::string bytes = w.TakeBytes();
  GdsWriter last;
  WriteCell(last, "c", 30'000, 11);
  std::string tail = last.TakeBytes();
  tail.resize(tail.size() - 4);  // no ENDSTR
  if (ending == Ending::kFaultInside) {
    // After many runs of the cell, a record out of place (code 17).
    GdsWriter fault;
    fault.Record(rec::kSref, 0).Int16(rec::kColRow, {1, 1});
    tail += fault.Bytes();
  }
  return bytes + tail;
}

struct ThreadsCase {
  const char* name;
  Ending ending;
  int code;
};

class ReaderThreadsTest : public ::testing::TestWithParam<ThreadsCase> {
 protected:
  void TearDown() override { SetThreadCount(0); }
};

// A load through ReadGdsStream, for the read options.
std::unique_ptr<testing::Loaded> Load(GdsByteSource& source, const GdsReadOptions& options) {
  auto loaded = std::make_unique<testing::Loaded>();
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  loaded->code = ReadGdsStream(loaded->db, source, log, options);
  loaded->lines = sink->Lines();
  return loaded;
}

TEST_P(ReaderThreadsTest, SameResultForEveryThreadCountSourceAndSearch) {
  const std::string bytes = Layout(GetParam().ending);
  ASSERT_GT(bytes.size(), std::size_t{2} << 20);  // many runs, and more than one part
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vorlen_threads_" + std::to_string(ProcessId()) + "_" + GetParam().name);
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "l.gds").string(), zipped = plain + ".gz";
  {
    GdsWriter w;
    w.Raw(bytes);
    w.WriteFile(plain);
  }
  ASSERT_TRUE(testing::GzipFile(plain, zipped));

  // Record by record, apart from the walk's own decoding of plain boundaries.
  SetThreadCount(1);
  const auto serial = testing::LoadBytes(bytes);
  EXPECT_EQ(serial->code, GetParam().code);
  const std::string expected = Describe(*serial);
  // Beside the parts of the size chosen from the length (a plain load), parts that
  // begin at odd places: inside the longest boundary, before a look-alike, ...
  const std::size_t parts[] = {4099, 65537, 300'000};
  for (int threads : {1, 2, 3, 16}) {
    SetThreadCount(threads);
    EXPECT_EQ(FirstDifference(Describe(*testing::LoadBytes(bytes)), expected), "")
        << threads << " threads, memory";
    EXPECT_EQ(FirstDifference(Describe(*testing::LoadFile(plain)), expected), "")
        << threads << " threads, plain file";
    EXPECT_EQ(FirstDifference(Describe(*testing::LoadFile(zipped)), expected), "")
        << threads << " threads, gzip";
    for (const std::size_t part : parts) {
      const GdsReadOptions options{.scan_chunk_bytes = part};
      auto memory = MakeGdsMemorySource(bytes);
      EXPECT_EQ(FirstDifference(Describe(*Load(*memory, options)), expected), "")
          << threads << " threads, memory, parts of " << part;
      auto file = OpenGdsFileSource(plain);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(FirstDifference(Describe(*Load(*file, options)), expected), "")
          << threads << " threads, plain file, parts of " << part;
    }
  }
  std::filesystem::remove_all(dir);
}

// Layouts broken at random (bytes changed, bits flipped, cut, pieces taken out) give the
// same database, log and code in every way of reading them as record by record: the
// faults fall inside runs, between them and into the records the search starts from.
class ReaderBrokenLayoutsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadCount(0); }
};

TEST_F(ReaderBrokenLayoutsTest, ReadTheSameInEveryWay) {
  GdsWriter w;
  w.BeginLibrary();
  for (int c = 0; c < 3; ++c) {
    WriteCell(w, "c" + std::to_string(c), 1500, c * 3);
  }
  w.BeginStructure("leaf").EndStructure().EndLibrary();
  const std::string layout = w.TakeBytes();
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    std::string bytes = layout;
    const int kind = round % 4;
    for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n; ++k) {
      const std::size_t at = random() % bytes.size();
      if (kind == 0) {
        bytes[at] = static_cast<char>(random());
      } else if (kind == 1) {
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
      } else if (kind == 2) {
        bytes.resize(at + 1);
        break;
      } else {
        bytes.erase(at, std::min<std::size_t>(random() % 200, bytes.size() - at - 1));
      }
    }
    SetThreadCount(1);
    const std::string expected = Describe(*testing::LoadBytes(bytes));
    for (const int threads : {1, 3}) {
      SetThreadCount(threads);
      for (const std::size_t part : {std::size_t{777}, std::size_t{4099}}) {
        auto memory = MakeGdsMemorySource(bytes);
        ASSERT_EQ(FirstDifference(Describe(*Load(*memory, {.scan_chunk_bytes = part})), expected),
                  "")
            << "round " << round << ", " << threads << " threads, parts of " << part;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ReaderThreadsTest,
                         ::testing::Values(ThreadsCase{"Complete", Ending::kComplete, 0},
                                           ThreadsCase{"FaultInsideACell", Ending::kFaultInside,
                                                       17},
                                           ThreadsCase{"CutInsideACell",
                                                       Ending::kCutInsideStructure, 0},
                                           ThreadsCase{"ElementOpenBeforeARun",
                                                       Ending::kElementOpenBeforeARun, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlen
