#pragma once
// A RunSystem with the engine's steps whose "picture" of a step is its structure's bytes
// (every height of every layer), so that equal pictures are equal structures, and a
// process of 16 steps with its layout, for the tests of the window's history.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/message_log.h"
#include "engine/layer_stack.h"
#include "engine/step_executor.h"
#include "gds/gds_reader.h"
#include "process/color_table.h"
#include "process/process_reader.h"
#include "shell/run_controller.h"
#include "support/top_rectangle_layout.h"

namespace vorlen::testing {

// The engine's steps; the picture holds every height of every layer, bit for bit.
class StructurePictureSystem : public RunSystem {
 public:
  explicit StructurePictureSystem(ColorTable colors) : colors_(std::move(colors)) {}
  int ReadGds(const std::filesystem::path& path, GdsDatabase& database, MessageLog& log) override {
    return ReadGdsFile(database, path, log);
  }
  std::unique_ptr<LayerStack> BuildStack(const std::filesystem::path& process_path, const GdsDatabase& database,
                                         MessageLog& log) override {
    ProcessFile process;
    if (ReadProcessFileReported(process, process_path, colors_, log) != 0) {
      throw SetupError("Reading process file failed");
    }
    process.grid_n = 60;  // a small grid: the tests are about which steps are kept
    return std::make_unique<LayerStack>(std::move(process), database, log);
  }
  void ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log) override {
    vorlen::ExecuteStep(stack, step, log);
  }
  StepImage Capture(const ProcessFile&, const StructureSnapshot& snapshot, const ProcessStep& step,
                    std::int32_t counter) override {
    std::vector<float> heights;
    for (const LayerSnapshot& layer : snapshot.layers) {
      heights.push_back(static_cast<float>(layer.slot));
      heights.insert(heights.end(), layer.bottom->begin(), layer.bottom->end());
      heights.insert(heights.end(), layer.top->begin(), layer.top->end());
    }
    StepImage image;
    image.name = fmt::format("{:03d} {}", counter, step.title);
    image.number = counter;  // as the window's pictures: files of them are named from these
    image.title = step.title;
    image.width = static_cast<std::int32_t>(std::max<std::size_t>(heights.size(), 1));
    image.height = 1;
    image.pixels.resize(static_cast<std::size_t>(image.width) * 4);
    std::memcpy(image.pixels.data(), heights.data(), heights.size() * sizeof(float));
    return image;
  }
  void ReleaseStack(LayerStack&) override {}

 private:
  ColorTable colors_;
};

// Every etch gives the oxide and the resist new tops; `depth` is the 9th etch's (step 12's:
// an odd number of steps before it, so no K-th step is the one before it).
inline std::string EtchProcess(int depth) {
  std::string text =
      "settings -version 4 -N 200\n"
      "location -x 0 -y 0 -dx 10 -dy 5\n"
      "gds -cell TOP\n"
      "deposition -name ox -type oxide -thickness 900 -sc 0.5 -color 200 200 250 100\n"
      "photo -name act -mask_id 1 -type 0 -res 0 -taper 89 -thickness 1000\n";
  for (int i = 1; i <= 12; ++i) {
    text += fmt::format("etch -name e{} -targets oxide -depth {} -iso 0.2\n", i, i == 9 ? depth : 50);
  }
  return text + "strip -name off\n";
}

}  // namespace vorlen::testing
