#pragma once
// Structures for the measurement tests, made by the engine itself: a layout of rectangles
// and a process text, run step by step into snapshots (step k at snapshots[k - 1]).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "base/parallel.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "engine/structure_snapshot.h"
#include "gds/gds_reader.h"
#include "support/gds_writer.h"
#include "support/stack_builder.h"

namespace vorlen::testing {

// A rectangle of the layout in nanometres on a GDSII layer (a photo step's -mask_id).
struct MaskRect {
  std::int32_t layer = 1;
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A folder of the test's own under TMPDIR, removed at the end.
struct ScratchFolder {
  ScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = std::filesystem::temp_directory_path() /
           ("vorlen_measure_" + std::to_string(::getpid()) + "_" + info->test_suite_name() +
            "_" + info->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
  std::string path_text() const { return path.string(); }
  std::filesystem::path path;
};

// Runs the step algorithms on `threads` threads (0: all) until the scope ends.
struct ScopedThreads {
  explicit ScopedThreads(int threads) { SetThreadCount(threads); }
  ~ScopedThreads() { SetThreadCount(0); }
};

struct RunSteps {
  ProcessFile process;
  std::vector<StructureSnapshot> snapshots;
  const StructureSnapshot& Step(std::int32_t k) const { return snapshots.at(k - 1); }
  const StructureSnapshot& Last() const { return snapshots.back(); }
};

// Runs the process text (its gds command must name cell TOP) on a layout of `rects`.
inline RunSteps RunText(const std::filesystem::path& folder, const std::string& process_text,
                        const std::vector<MaskRect>& rects) {
  GdsWriter w;
  w.BeginLibrary();
  w.BeginStructure("TOP");
  for (const MaskRect& r : rects) w.Rectangle(r.layer, r.x0, r.y0, r.x1, r.y1);
  w.EndStructure();
  w.EndLibrary();
  w.WriteFile(folder / "layout.gds");
  std::ofstream(folder / "process.txt", std::ios::binary) << process_text;

  MessageLog log(std::make_shared<MemoryLogSink>());
  GdsDatabase database;
  RunSteps run;
  if (ReadGdsFile(database, folder / "layout.gds", log) != 0) {
    ADD_FAILURE() << "layout not read";
    return run;
  }
  LayerStack stack(test::ReadProcessForSetup(folder / "process.txt", log), database, log);
  run.process = stack.process;
  for (std::size_t i = 0; i < stack.process.steps.size(); ++i) {
    const ProcessStep& step = stack.process.steps[i];
    ExecuteStep(stack, step, log, folder);
    run.snapshots.push_back(TakeSnapshot(stack, static_cast<std::int32_t>(i + 1), step.title));
  }
  return run;
}

}  // namespace vorlen::testing
