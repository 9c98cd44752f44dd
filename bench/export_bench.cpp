// Export of every step of cmos_stack at -N 1000: each format on its own and all three
// together, with the full and the simplified solids, timed per step beyond the run itself.
// The run happens once, outside the timed region, keeping a snapshot of every step
// (unchanged arrays shared between them); each iteration exports all of them into a
// scratch folder. Counters:
//   ms_per_step      wall time of one step's export
//   cpu_ms_per_step  CPU time of the whole process (every thread, user and system) per step
//   MB_per_step      bytes written per step
//   extra_MB         the most memory one step's export took beyond what the process held
//                    before it (peak resident size, reset before each step); in the
//                    *_memory runs the large blocks kept for reuse are given back before
//                    each step, so that the export's arrays are new memory (those runs'
//                    times include faulting them in); elsewhere they are as a run has them
//   extra_per_file   the largest ratio of that to the bytes of the step's own files
// The parts (solids, glb, stl from built solids) are timed on their own as well.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/large_blocks.h"
#include "base/message_log.h"
#include "base/parallel.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "engine/structure_snapshot.h"
#include "export/glb_writer.h"
#include "export/step_export.h"
#include "export/vti_writer.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

const std::filesystem::path kScratch =
    std::filesystem::temp_directory_path() / ("vorlen-export-bench-" + std::to_string(::getpid()));

// The example's process with its grid raised to 1000 nodes.
std::filesystem::path ProcessAt1000() {
  const std::filesystem::path example = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";
  std::ifstream in(example / "process.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::create_directories(kScratch);
  const std::filesystem::path process = kScratch / "process.txt";
  std::ofstream(process) << std::regex_replace(text.str(), std::regex("-N [0-9]+"), "-N 1000");
  return process;
}

const std::vector<StructureSnapshot>& Steps() {
  static const std::vector<StructureSnapshot> steps = [] {
    SetThreadCount(0);
    MessageLog log(std::make_shared<DiscardLogSink>());
    GdsDatabase database;
    const auto layout = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack" / "layout.gds";
    std::vector<StructureSnapshot> result;
    if (ReadGdsFile(database, layout, log) != 0) return result;
    LayerStack stack(test::ReadProcessForSetup(ProcessAt1000(), log), database, log);
    std::int32_t number = 0;
    for (const ProcessStep& step : stack.process.steps) {
      ExecuteStep(stack, step, log);
      result.push_back(TakeSnapshot(stack, ++number, step.title));
    }
    return result;
  }();
  return steps;
}

std::uintmax_t FolderBytes(const std::filesystem::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code code;
  if (!std::filesystem::exists(folder, code)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), 0 where there is none.
std::uint64_t StatusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Gives the heap's freed memory back and starts a new peak of the resident size from here;
// returns the resident size now. With `drop_kept`, the large blocks kept for reuse are given
// back first: the export's arrays would take them without raising the resident size.
std::uint64_t StartPeak(bool drop_kept) {
  if (drop_kept) SetKeptBlockLimit(SetKeptBlockLimit(0));
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusBytes("VmRSS");
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Totals {
  double seconds = 0.0;
  double cpu_seconds = 0.0;
  std::uintmax_t bytes = 0;
  std::uint64_t extra = 0;
  double extra_per_file = 0.0;
};

void SetCounters(benchmark::State& state, const Totals& totals, std::size_t steps) {
  const double per_step = static_cast<double>(steps) * static_cast<double>(state.iterations());
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["ms_per_step"] = 1e3 * totals.seconds / per_step;
  state.counters["cpu_ms_per_step"] = 1e3 * totals.cpu_seconds / per_step;
  state.counters["MB_per_step"] = static_cast<double>(totals.bytes) / 1e6 / per_step;
  state.counters["extra_MB"] = static_cast<double>(totals.extra) / 1e6;
  state.counters["extra_per_file"] = totals.extra_per_file;
}

void ExportEveryStep(benchmark::State& state, ExportFormats formats, ExportMesh mesh,
                     bool drop_kept = false) {
  const auto& steps = Steps();
  if (steps.empty()) {
    state.SkipWithError("the cmos_stack example could not be run");
    return;
  }
  const std::filesystem::path folder = kScratch / "out";
  Totals totals;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    std::uintmax_t bytes = 0;
    for (const StructureSnapshot& step : steps) {
      // Each step into a folder of its own, so that its files can be counted alone.
      const std::filesystem::path step_folder = folder / std::to_string(step.step_number);
      const std::uint64_t before = StartPeak(drop_kept);
      const double cpu_start = ProcessCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      if (ExportStep(step, step_folder, formats, mesh)) {
        state.SkipWithError("export failed");
        return;
      }
      totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      totals.cpu_seconds += ProcessCpuSeconds() - cpu_start;
      const std::uint64_t peak = StatusBytes("VmHWM");
      const std::uint64_t extra = peak > before ? peak - before : 0;
      const std::uintmax_t files = FolderBytes(step_folder);
      bytes += files;
      // Removed at once: the files of every step would pile up gigabytes of pages waiting
      // for the disk, and the writes would then wait for the disk too, not for the export.
      std::filesystem::remove_all(step_folder);
      totals.extra = std::max(totals.extra, extra);
      if (files > 0) {
        totals.extra_per_file = std::max(totals.extra_per_file,
                                         static_cast<double>(extra) / static_cast<double>(files));
      }
    }
    totals.bytes += bytes;
  }
  SetCounters(state, totals, steps.size());
  std::filesystem::remove_all(folder);
}

constexpr ExportFormats kGlb{true, false, false};
constexpr ExportFormats kStl{false, true, false};
constexpr ExportFormats kVti{false, false, true};
constexpr ExportFormats kAll{true, true, true};

BENCHMARK_CAPTURE(ExportEveryStep, glb, kGlb, ExportMesh::kFull)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportEveryStep, stl, kStl, ExportMesh::kFull)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportEveryStep, vti, kVti, ExportMesh::kFull)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportEveryStep, all, kAll, ExportMesh::kFull)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportEveryStep, all_simplified, kAll, ExportMesh::kSimplified)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(ExportEveryStep, all_memory, kAll, ExportMesh::kFull, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(ExportEveryStep, all_simplified_memory, kAll, ExportMesh::kSimplified, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The parts on their own, over every step: building the solids, and writing the glb and
// the STL files from solids built beforehand.
enum class Part { kSolids, kGlb, kStl };

void ExportPart(benchmark::State& state, Part part, ExportMesh mesh) {
  const auto& steps = Steps();
  if (steps.empty()) {
    state.SkipWithError("the cmos_stack example could not be run");
    return;
  }
  const std::filesystem::path folder = kScratch / "part";
  Totals totals;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const StructureSnapshot& step : steps) {
      std::vector<ClosedSolid> solids;
      if (part != Part::kSolids) solids = BuildStepSolids(step, mesh);
      const double cpu_start = ProcessCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      bool failed = false;
      switch (part) {
        case Part::kSolids:
          benchmark::DoNotOptimize(BuildStepSolids(step, mesh));
          break;
        case Part::kGlb:
          failed = WriteGlb(step, solids, folder / (std::to_string(step.step_number) + ".glb")).has_value();
          break;
        case Part::kStl:
          failed = WriteStepStl(step, solids, folder / std::to_string(step.step_number)).has_value();
          break;
      }
      totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      totals.cpu_seconds += ProcessCpuSeconds() - cpu_start;
      if (failed) {
        state.SkipWithError("export failed");
        return;
      }
      totals.bytes += FolderBytes(folder);
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
  }
  SetCounters(state, totals, steps.size());
  std::filesystem::remove_all(folder);
}

BENCHMARK_CAPTURE(ExportPart, solids, Part::kSolids, ExportMesh::kFull)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportPart, glb_from_solids, Part::kGlb, ExportMesh::kFull)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportPart, stl_from_solids, Part::kStl, ExportMesh::kFull)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportPart, simplified_solids, Part::kSolids, ExportMesh::kSimplified)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace vorlen

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(vorlen::kScratch);
  return 0;
}
