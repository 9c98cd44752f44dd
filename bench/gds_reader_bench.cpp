// Reading speed, memory and extent time of the GDSII reader on generated layouts:
//  - a flat file of 5 million boundaries (about 320 MB; 1 % of them 8-vertex polygons,
//    the rest rectangles) in a top cell and four children placed by it;
//  - a hierarchy that flattens to 50 million polygons through AREFs.
// The files are written once per process into a temporary folder and removed at exit.
// Every benchmark runs on one thread and on all: with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true the variants
// alternate, so their ratio holds on a busy machine. --write_flat_file=PATH only writes
// the flat file, for timing the whole program on it.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/message_log.h"
#include "base/parallel.h"
#include "gds/cell_extent.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "gds/mask_polygons.h"
#include "gds/plain_boundary.h"
#include "support/gds_writer.h"

namespace {

using vorlen::testing::GdsWriter;
using vorlen::testing::GdsXy;

// Boundary i of the flat file's mix: every hundredth an 8-point polygon, the rest
// rectangles, on five layers.
void WriteMixedBoundary(GdsWriter& w, int i) {
  const std::int32_t x = (i % 1000) * 1500, y = (i / 1000) * 1500;
  if (i % 100 == 7) {
    w.Boundary(1 + i % 5, {{x, y}, {x + 400, y}, {x + 600, y + 200}, {x + 600, y + 600},
                            {x + 400, y + 800}, {x, y + 800}, {x - 200, y + 400}, {x, y}});
  } else {
    w.Rectangle(1 + i % 5, x, y, x + 1000, y + 500);
  }
}

// The flat file: 5 cells of a million boundaries, the top cell (which places the other
// four) last.
void WriteFlatFile(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  GdsWriter w;
  w.BeginLibrary();
  constexpr int kCells = 5, kPerCell = 1'000'000;
  for (int cell = 0; cell < kCells; ++cell) {
    const bool top = cell == kCells - 1;
    w.BeginStructure(top ? "top" : "child" + std::to_string(cell));
    if (top)
      for (int c = 0; c < kCells - 1; ++c) w.Sref("child" + std::to_string(c), {c * 2'000'000, 0});
    for (int i = 0; i < kPerCell; ++i) {
      WriteMixedBoundary(w, i);
      if (w.Size() > (1 << 22)) w.FlushTo(f);
    }
    w.EndStructure();
  }
  w.EndLibrary();
  w.FlushTo(f);
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

class Files {
 public:
  static Files& Get() {
    static Files files;
    return files;
  }
  const std::filesystem::path& Flat() {
    if (flat_.empty()) flat_ = WriteFlat();
    return flat_;
  }
  const std::filesystem::path& FlatGzip() {
    if (flat_gzip_.empty()) {
      const auto path = dir_ / "flat.gds.gz";
      const std::string command = "gzip -1 -c '" + Flat().string() + "' > '" + path.string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write " + path.string());
      flat_gzip_ = path;
    }
    return flat_gzip_;
  }
  const std::filesystem::path& Hierarchy() {
    if (hierarchy_.empty()) hierarchy_ = WriteHierarchy();
    return hierarchy_;
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  Files()
      : dir_(std::filesystem::temp_directory_path() / ("vorlen_bench_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
  }

  std::filesystem::path WriteFlat() {
    const auto path = dir_ / "flat.gds";
    WriteFlatFile(path);
    return path;
  }

  // leaf: 5 polygons; l1: 100 x 100 leaves; l2: 10 x 10 of l1, reflected; top: 10 turned
  // placements of l2. 5 * 10,000 * 100 * 10 = 50 million polygons.
  std::filesystem::path WriteHierarchy() {
    GdsWriter w;
    w.BeginLibrary();
    w.BeginStructure("leaf");
    for (int i = 0; i < 5; ++i) w.Rectangle(i + 1, i * 20, 0, i * 20 + 10, 50);
    w.EndStructure();
    w.BeginStructure("l1").Aref("leaf", 100, 100, {0, 0}, {100 * 120, 0}, {0, 100 * 80});
    w.EndStructure();
    w.BeginStructure("l2").Aref("l1", 10, 10, {0, 0}, {10 * 13000, 0}, {0, 10 * 9000},
                                {.reflect = true});
    w.EndStructure();
    w.BeginStructure("top");
    for (int i = 0; i < 10; ++i) w.Sref("l2", {i * 300000, 0}, {.angle_deg = 90.0 * (i % 4)});
    w.EndStructure();
    w.EndLibrary();
    const auto path = dir_ / "hierarchy.gds";
    w.WriteFile(path);
    return path;
  }

  std::filesystem::path dir_;
  std::filesystem::path flat_, flat_gzip_, hierarchy_;
};

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The thread count of a benchmark: its first argument, 0 for all cores.
void UseThreads(benchmark::State& state) {
  vorlen::SetThreadCount(static_cast<int>(state.range(0)));
  state.counters["threads"] = vorlen::ThreadCount();
}

void ThreadArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(0);
}

// ReadGdsFile on the flat file: records, boxes, references, extents and the report. The
// second argument picks the gzip copy of the file.
void BM_ReadFlatFile(benchmark::State& state) {
  UseThreads(state);
  const auto& path = state.range(1) != 0 ? Files::Get().FlatGzip() : Files::Get().Flat();
  const auto plain_bytes = static_cast<std::int64_t>(std::filesystem::file_size(Files::Get().Flat()));
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  vorlen::MessageLog log(std::make_shared<vorlen::DiscardLogSink>());
  for (auto _ : state) {
    vorlen::GdsDatabase db;
    if (vorlen::ReadGdsFile(db, path, log) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(db.cells.size());
    state.PauseTiming();
    {
      vorlen::GdsDatabase gone = std::move(db);  // freeing is not reading
    }
    state.ResumeTiming();
  }
  // Bytes of the stream as read, so that plain and gzip compare.
  state.SetBytesProcessed(state.iterations() * plain_bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  // Of the whole process so far: the CLI's own figure is measured with /usr/bin/time.
  state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_ReadFlatFile)
    ->ArgNames({"threads", "gzip"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The decoding of plain boundaries alone, as one thread does it for the reader: 64 k
// boundaries of the flat file's mix (1 % 8-point polygons, the rest rectangles) from
// memory into a list that is already present.
void BM_DecodePlainBoundaries(benchmark::State& state) {
  GdsWriter w;
  constexpr int kCount = 1 << 16;
  for (int i = 0; i < kCount; ++i) {
    WriteMixedBoundary(w, i);
  }
  const std::string bytes = w.TakeBytes();
  const std::span<const unsigned char> span(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size());
  std::vector<vorlen::GdsBoundary> list(kCount);
  std::vector<vorlen::GdsPoint32> points(std::size_t{kCount} * 10);
  for (auto _ : state) {
    std::size_t used = 0;
    vorlen::GdsBox box;
    const auto taken = vorlen::DecodePlainBoundaries(
        span, kCount, list.data(), &box,
        [&](std::uint32_t n) {
          vorlen::GdsPoint32* p = vorlen::GdsBoundary::NarrowPointsIn(points.data() + used);
          used += n + 2;
          return p;
        },
        [](const vorlen::GdsPoint&) {});
    if (taken.count != kCount) state.SkipWithError("not all decoded");
    benchmark::DoNotOptimize(box);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodePlainBoundaries)->Unit(benchmark::kMicrosecond);

// The extents and report alone, on the loaded flat file.
void BM_FlatExtents(benchmark::State& state) {
  UseThreads(state);
  vorlen::MessageLog log(std::make_shared<vorlen::DiscardLogSink>());
  vorlen::GdsDatabase db;
  if (vorlen::ReadGdsFile(db, Files::Get().Flat(), log) != 0) state.SkipWithError("load failed");
  for (auto _ : state) {
    for (auto& cell : db.cells) cell->extent_known = false;
    benchmark::DoNotOptimize(vorlen::ReportCellExtents(db, log));
  }
}
BENCHMARK(BM_FlatExtents)->Apply(ThreadArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Extents of the hierarchy that flattens to 50 million polygons.
void BM_HierarchyExtents(benchmark::State& state) {
  UseThreads(state);
  vorlen::MessageLog log(std::make_shared<vorlen::DiscardLogSink>());
  vorlen::GdsDatabase db;
  if (vorlen::ReadGdsFile(db, Files::Get().Hierarchy(), log) != 0) state.SkipWithError("load failed");
  for (auto _ : state) {
    for (auto& cell : db.cells) cell->extent_known = false;
    benchmark::DoNotOptimize(vorlen::ReportCellExtents(db, log));
  }
  state.counters["flat_polygons"] = 50e6;
}
BENCHMARK(BM_HierarchyExtents)->Apply(ThreadArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Extraction of a 20 x 20 um window out of the 50-million-polygon hierarchy: the cost
// follows the window, not the layout.
void BM_HierarchyWindow(benchmark::State& state) {
  vorlen::MessageLog log(std::make_shared<vorlen::DiscardLogSink>());
  vorlen::GdsDatabase db;
  if (vorlen::ReadGdsFile(db, Files::Get().Hierarchy(), log) != 0) state.SkipWithError("load failed");
  const vorlen::ExtractionRequest request{"top", 580.0f, -20.0f, 20.0f, 20.0f, 0.005f};
  std::size_t polygons = 0;
  for (auto _ : state) {
    polygons = vorlen::ExtractMaskPolygons(request, log, db).gds_polygons.size();
  }
  state.counters["polygons"] = static_cast<double>(polygons);
}
BENCHMARK(BM_HierarchyWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// --write_flat_file=PATH writes the flat file and ends, so that the whole program
// (`vorlen cells PATH`) can be timed on it; other arguments go to the benchmark library.
int main(int argc, char** argv) {
  constexpr std::string_view kWriteFlat = "--write_flat_file=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kWriteFlat.size()) == kWriteFlat) {
      WriteFlatFile(std::filesystem::path(arg.substr(kWriteFlat.size())));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
