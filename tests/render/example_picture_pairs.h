#pragma once
// The shipped examples drawn step by step in two mesh modes, for the picture tests.

#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "engine/step_executor.h"
#include "gds/gds_database.h"
#include "gds/gds_reader.h"
#include "render_fixture.h"
#include "support/stack_builder.h"

namespace vorlen::test {

// Runs a shipped example step by step on two stacks and hands every step's picture drawn
// with reference_mode and with mode to compare(reference, picture). Skips without the
// example or a GL context.
inline void ForEachExamplePicturePair(
    const char* example, MeshMode reference_mode, MeshMode mode,
    const std::function<void(const StepImage& reference, const StepImage& picture)>& compare) {
  const std::filesystem::path folder = std::filesystem::path(VORLEN_SOURCE_DIR) / "examples" / example;
  if (!std::filesystem::exists(folder / "process.txt")) GTEST_SKIP() << "no example " << example;
  RenderHarness reference_rig(reference_mode);
  if (!reference_rig.renderer) GTEST_SKIP() << "no OpenGL context here";
  reference_rig.renderer->Release();
  RenderHarness rig(mode);
  ASSERT_TRUE(rig.renderer);
  rig.renderer->Release();

  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  GdsDatabase database;
  ASSERT_EQ(ReadGdsFile(database, folder / "layout.gds", log), 0) << sink->Text();
  LayerStack reference_stack(test::ReadProcessForSetup(folder / "process.txt", log), database, log);
  LayerStack stack(test::ReadProcessForSetup(folder / "process.txt", log), database, log);
  const auto dump_folder = std::filesystem::temp_directory_path();

  int counter = 1;
  for (std::size_t i = 0; i < reference_stack.process.steps.size(); ++i, ++counter) {
    ExecuteStep(reference_stack, reference_stack.process.steps[i], log, dump_folder);
    ExecuteStep(stack, stack.process.steps[i], log, dump_folder);
    reference_rig.renderer->MakeCurrent();
    const StepImage reference =
        reference_rig.renderer->Capture(reference_stack, reference_stack.process.steps[i], counter);
    reference_rig.renderer->Release();
    rig.renderer->MakeCurrent();
    const StepImage picture = rig.renderer->Capture(stack, stack.process.steps[i], counter);
    rig.renderer->Release();
    compare(reference, picture);
  }
  reference_rig.renderer->MakeCurrent();
  reference_rig.renderer->ReleaseStack(reference_stack);
  reference_rig.renderer->Release();
  rig.renderer->MakeCurrent();
  rig.renderer->ReleaseStack(stack);
}

}  // namespace vorlen::test
