// What measurements add to a run: the cmos_stack example at -N 2000 (2000 x 1000 nodes),
// every step run on the engine and snapshotted as a run does, with and without 1000
// measurements taken after the last step (250 each of thickness, step, width and gap; the
// lines of width and gap cross the whole window). Argument: the number of measurements.
// The counters give the seconds of the steps, of the measurements, and the measurements'
// share of the run in percent (the goal: at most 10).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/message_log.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "engine/structure_snapshot.h"
#include "gds/gds_reader.h"
#include "measure/measurement_reader.h"
#include "measure/measurement_table.h"
#include "support/stack_builder.h"

namespace vorlen {
namespace {

const std::filesystem::path kExample =
    std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";

std::filesystem::path ProcessAt2000() {
  std::ifstream in(kExample / "process.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string process = text.str();
  const std::size_t n = process.find("-N ");
  process.replace(n, process.find(' ', n + 3) - n, "-N 2000");
  const auto path = std::filesystem::temp_directory_path() /
                    fmt::format("vorlen_measure_bench_{}.txt", static_cast<long>(::getpid()));
  std::ofstream(path) << process;
  return path;
}

// Points and lines spread over the 20 x 10 um window by a fixed rule, so every run
// measures the same.
std::string Measurements(int count) {
  const char* thick[] = {"pad_oxide", "poly_gate", "dielectric", "tungsten", "type:fill"};
  const char* wide[] = {"poly_gate", "tungsten", "dielectric", "epi_silicon"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    const double x = 0.2 + 19.6 * ((i * 37) % 101) / 100.0;
    const double y = 0.2 + 9.6 * ((i * 53) % 97) / 96.0;
    switch (i % 4) {
      case 0:
        text += fmt::format("thickness -name t{} -layer {} -at {:.3f},{:.3f}\n", i, thick[i % 5], x, y);
        break;
      case 1:
        text += fmt::format("step -name s{} -from {:.3f},{:.3f} -to {:.3f},{:.3f}\n", i, x, y,
                            20.0 - x, 10.0 - y);
        break;
      case 2:
        text += fmt::format("width -name w{} -layer {} -line 0,{:.3f},20,{:.3f} -z {:.3f}\n", i,
                            wide[i % 4], y, 10.0 - y, 1.0 + 0.002 * (i % 1000));
        break;
      default:
        text += fmt::format("gap -name g{} -lower poly_gate -upper tungsten -line 0,{:.3f},20,{:.3f}\n",
                            i, y, y);
        break;
    }
  }
  return text;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CmosRunWithMeasurements(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::filesystem::path process_path = ProcessAt2000();
  MessageLog log(std::make_shared<DiscardLogSink>());
  GdsDatabase database;
  if (ReadGdsFile(database, kExample / "layout.gds", log) != 0) {
    state.SkipWithError("layout not read");
    return;
  }
  double steps_seconds = 0.0;
  double measure_seconds = 0.0;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    LayerStack stack(test::ReadProcessForSetup(process_path, log), database, log);
    std::vector<Measurement> list;
    if (ReadMeasurementText(list, Measurements(count), stack.process, log) != 0) {
      state.SkipWithError("measurements not read");
      return;
    }
    const auto step_count = static_cast<std::int32_t>(stack.process.steps.size());
    double measuring = 0.0;
    for (std::size_t i = 0; i < stack.process.steps.size(); ++i) {
      const ProcessStep& step = stack.process.steps[i];
      ExecuteStep(stack, step, log, std::filesystem::temp_directory_path());
      const StructureSnapshot snapshot =
          TakeSnapshot(stack, static_cast<std::int32_t>(i + 1), step.title);
      const auto measure_start = std::chrono::steady_clock::now();
      const std::vector<MeasurementRow> taken = MeasureStep(list, snapshot, step_count);
      rows = taken.size();
      measuring += Since(measure_start);
    }
    const double total = Since(start);
    steps_seconds = total - measuring;
    measure_seconds = measuring;
  }
  std::filesystem::remove(process_path);
  state.counters["steps_s"] = steps_seconds;
  state.counters["measure_s"] = measure_seconds;
  state.counters["added_percent"] = 100.0 * measure_seconds / steps_seconds;
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CmosRunWithMeasurements)
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
