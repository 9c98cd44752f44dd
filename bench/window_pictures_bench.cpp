// The pictures the window keeps: the 23-step cmos_stack example run through the window's
// run controller with the real engine and renderer (1920-pixel pictures), and what that
// keeps of them; then the cost of keeping one picture (compressing it, after each step on
// the main thread) and of browsing to one (decoding it).
//
// Counters: kept_MB, the pictures as kept; pixels_MB, the same pictures uncompressed (what
// the window held before it kept them compressed); peak_rss_MB, the process's peak resident
// size after the run (run this benchmark alone for it to mean the run's).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/message_log.h"
#include "shell/engine_run_system.h"
#include "shell/kept_picture.h"
#include "shell/run_controller.h"
#include "support/sync_run_host.h"
#include "support/work_folder.h"

namespace vorlen {
namespace {

const std::filesystem::path kExample =
    std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / "cmos_stack";

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KB on Linux
}

struct Rig {
  std::filesystem::path folder;
  MessageLog log{std::make_shared<DiscardLogSink>()};
  std::unique_ptr<RunSystem> system;
  std::unique_ptr<SyncRunHost> host;
  std::unique_ptr<RunController> controller;

  Rig() {
    folder = std::filesystem::temp_directory_path() / ("vorlen_window_pictures_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kExample / "process.txt", folder / "process.txt",
                               std::filesystem::copy_options::overwrite_existing);
    testing::EnterWorkFolder(folder);
    std::string error;
    system = CreateEngineRunSystem(log, &error);  // loads its colour table
    if (!system) return;
    host = std::make_unique<SyncRunHost>(kExample / "layout.gds", folder / "process.txt");
    controller = std::make_unique<RunController>(*host, *system, log);
    controller->HandleLoadGds();
  }
  ~Rig() {
    controller.reset();
    std::filesystem::current_path(folder.parent_path());
    std::filesystem::remove_all(folder);
  }
};

void BM_WindowRunKeepsPictures(benchmark::State& state) {
  Rig rig;
  if (!rig.controller) {
    state.SkipWithError("no renderer here");
    return;
  }
  for (auto _ : state) {
    rig.controller->HandleRun();
    rig.host->Run();
  }
  double kept = 0, pixels = 0;
  for (const KeptPicture& picture : rig.controller->settled_images()) {
    kept += static_cast<double>(picture.png.size());
    pixels += static_cast<double>(picture.width) * picture.height * 4;
  }
  state.counters["pictures"] = static_cast<double>(rig.controller->step_images().size());
  state.counters["kept_MB"] = kept / 1e6;
  state.counters["pixels_MB"] = pixels / 1e6;
  state.counters["peak_rss_MB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_WindowRunKeepsPictures)->Iterations(1)->Unit(benchmark::kSecond);

// One real picture of the run: the last step's (the fullest).
StepImage LastPicture() {
  Rig rig;
  StepImage image;
  if (!rig.controller) return image;
  rig.controller->HandleRun();
  rig.host->Run();
  if (const StepImage* shown = rig.controller->CurrentPicture()) image = *shown;
  return image;
}

const StepImage& Picture() {
  static const StepImage image = LastPicture();
  return image;
}

void BM_KeepPicture(benchmark::State& state) {
  const StepImage& image = Picture();
  if (image.pixels.empty()) {
    state.SkipWithError("no renderer here");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const KeptPicture kept = KeepPicture(image, 1);
    bytes = kept.png.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["pixels_MB"] = static_cast<double>(image.pixels.size()) / 1e6;
  state.counters["kept_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_KeepPicture)->Unit(benchmark::kMillisecond);

void BM_UnpackPicture(benchmark::State& state) {
  const StepImage& image = Picture();
  if (image.pixels.empty()) {
    state.SkipWithError("no renderer here");
    return;
  }
  const KeptPicture kept = KeepPicture(image, 1);
  StepImage back;
  for (auto _ : state) {
    UnpackPicture(kept, back);
    benchmark::DoNotOptimize(back.pixels.data());
  }
}
BENCHMARK(BM_UnpackPicture)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlen

BENCHMARK_MAIN();
