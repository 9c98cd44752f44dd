// Large runs of plain boundaries are decoded on worker threads and plain files are read
// in place: the database, the log and the result code must not depend on either.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "gds_test_support.h"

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

// Cells of tens of thousands of boundaries of every shape the fast path takes, in long
// runs broken by paths, references, texts and elements that warn, so that batches
// start and end at assorted places and plain boundaries also come one by one.
void WriteCell(GdsWriter& w, const std::string& name, int elements, int seed) {
  w.BeginStructure(name);
  for (int i = 0; i < elements; ++i) {
    // The first few of every 211 elements break the run of plain boundaries.
    const int run = (i + seed) % 211;
    const int shape = run < 6 ? run : 6 + (i * 13 + i / 97) % 20;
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
      case 6:  // zero size: warned about after the last record, in file order
        w.Boundary(layer, {{x, y}, {x + 5, y}, {x, y}});
        break;
      case 7:  // five points that are no rectangle
        w.Boundary(layer, {{x, y}, {x + 9, y}, {x + 5, y + 4}, {x, y + 4}, {x, y}});
        break;
      case 8:  // eight points
        w.Boundary(layer, {{x, y}, {x + 4, y}, {x + 6, y + 2}, {x + 6, y + 6},
                           {x + 4, y + 8}, {x, y + 8}, {x - 2, y + 4}, {x, y}});
        break;
      case 9:  // without DATATYPE
        w.Record(rec::kBoundary, 0).Int16(rec::kLayer, {layer});
        w.Points({{x, y}, {x + 3, y}, {x + 3, y + 3}, {x, y + 3}, {x, y}}).EndElement();
        break;
      default:
        w.Rectangle(layer, x, y, x + 10 + shape, y + 5);
    }
  }
  w.EndStructure();
}

enum class Ending { kComplete, kFaultInside, kCutInsideStructure };

std::string Layout(Ending ending) {
  GdsWriter w;
  w.BeginLibrary().BeginStructure("leaf").Rectangle(1, 0, 0, 3, 3).EndStructure();
  WriteCell(w, "a", 40'000, 0);
  WriteCell(w, "b", 25'000, 5);
  if (ending == Ending::kComplete) {
    w.BeginStructure("top").Sref("a", {0, 0}).Sref("b", {100, 0}).EndStructure().EndLibrary();
    return w.TakeBytes();
  }
  std::string bytes = w.TakeBytes();
  GdsWriter last;
  WriteCell(last, "c", 30'000, 11);
  std::string tail = last.TakeBytes();
  tail.resize(tail.size() - 4);  // no ENDSTR
  if (ending == Ending::kFaultInside) {
    // After many batches of the cell, a record out of place (code 17).
    GdsWriter fault;
    fault.Record(rec::kSref, 0).Int16(rec::kColRow, {1, 1});
    tail += fault.Bytes();
  }
  return bytes + tail;
}

struct ThreadsCase {
  const char* name;
  Ending ending;
};

class ReaderThreadsTest : public ::testing::TestWithParam<ThreadsCase> {
 protected:
  void TearDown() override { SetThreadCount(0); }
};

TEST_P(ReaderThreadsTest, SameResultForEveryThreadCountAndSource) {
  const std::string bytes = Layout(GetParam().ending);
  ASSERT_GT(bytes.size(), std::size_t{2} << 20);  // many batches
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vorlen_threads_" + std::to_string(getpid()) + "_" + GetParam().name);
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "l.gds").string(), zipped = plain + ".gz";
  {
    GdsWriter w;
    w.Raw(bytes);
    w.WriteFile(plain);
  }
  ASSERT_EQ(std::system(("gzip -c '" + plain + "' > '" + zipped + "'").c_str()), 0);

  SetThreadCount(1);
  const std::string expected = Describe(*testing::LoadBytes(bytes));
  for (int threads : {1, 2, 3, 16}) {
    SetThreadCount(threads);
    EXPECT_EQ(FirstDifference(Describe(*testing::LoadBytes(bytes)), expected), "")
        << threads << " threads, memory";
    EXPECT_EQ(FirstDifference(Describe(*testing::LoadFile(plain)), expected), "")
        << threads << " threads, mapped file";
    EXPECT_EQ(FirstDifference(Describe(*testing::LoadFile(zipped)), expected), "")
        << threads << " threads, gzip";
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Endings, ReaderThreadsTest,
                         ::testing::Values(ThreadsCase{"Complete", Ending::kComplete},
                                           ThreadsCase{"FaultInsideACell", Ending::kFaultInside},
                                           ThreadsCase{"CutInsideACell",
                                                       Ending::kCutInsideStructure}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlen
