// Export of every step of cmos_stack at -N 1000: each format on its own and all three
// together, timed per step beyond the run itself. The run happens once, outside the timed
// region, keeping a snapshot of every step (unchanged arrays shared between them); each
// iteration exports all of them into a scratch folder. Counters: ms_per_step (wall time
// of one step's export) and MB_per_step (bytes written per step).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "base/parallel.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "engine/structure_snapshot.h"
#include "export/step_export.h"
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
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

void ExportEveryStep(benchmark::State& state, ExportFormats formats) {
  const auto& steps = Steps();
  if (steps.empty()) {
    state.SkipWithError("the cmos_stack example could not be run");
    return;
  }
  const std::filesystem::path folder = kScratch / "out";
  std::uintmax_t bytes = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    const auto start = std::chrono::steady_clock::now();
    for (const StructureSnapshot& step : steps) {
      if (ExportStep(step, folder, formats)) {
        state.SkipWithError("export failed");
        return;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes = FolderBytes(folder);
  }
  const double per_step = static_cast<double>(steps.size());
  state.counters["steps"] = per_step;
  state.counters["ms_per_step"] = 1e3 * seconds / static_cast<double>(state.iterations()) / per_step;
  state.counters["MB_per_step"] = static_cast<double>(bytes) / 1e6 / per_step;
  std::filesystem::remove_all(folder);
}

BENCHMARK_CAPTURE(ExportEveryStep, glb, ExportFormats{true, false, false})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportEveryStep, stl, ExportFormats{false, true, false})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportEveryStep, vti, ExportFormats{false, false, true})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportEveryStep, all, ExportFormats{true, true, true})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace vorlen

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(vorlen::kScratch);
  return 0;
}
