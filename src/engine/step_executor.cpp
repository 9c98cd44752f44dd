/*
 * Runs one process step on a layer stack by finding its kind in a constant table and calling the
 * operation listed there. Thin wrappers bring the operations to one signature, so a single
 * function pointer type serves the table. A context made for each call carries the log and dump
 * folder in and the write result back out; only the dump uses it.
 */
#include "engine/step_executor.h"

#include <fmt/format.h>

#include <string>

#include "base/message_log.h"
#include "engine/layer_ops.h"
#include "engine/surface_steps.h"

namespace vorlen {

namespace {

// Borrows the caller's log and folder, so it must not outlive the ExecuteStep call that builds it.
struct StepContext {
  MessageLog& log;
  const std::filesystem::path& dump_folder;
  bool outputs_written = true;
};

using StepOperation = void (*)(LayerStack&, const ProcessStep&, StepContext&);

void RunDump(LayerStack& stack, const ProcessStep&, StepContext& context) {
  std::string reason;
  if (!DumpStep(stack, context.dump_folder / "VertexData.txt", &reason)) {
    context.log.AddLine(fmt::format("ERROR: could not write VertexData.txt: {}", reason));
    context.outputs_written = false;
  }
}

// Every operation keeps the cover map itself (rebuilt, written directly by the substrate,
// or left alone by the dump), so the table holds nothing but the operations.
template <void (*Step)(LayerStack&, const ProcessStep&)>
void Run(LayerStack& stack, const ProcessStep& step, StepContext&) {
  Step(stack, step);
}

void RunSubstrate(LayerStack& stack, const ProcessStep& step, StepContext&) {
  SubstrateStep(stack, step);
}

struct DispatchEntry {
  StepType kind;
  StepOperation operation;
};

// A kind without an entry here is skipped and still reported as success.
constexpr DispatchEntry kDispatch[] = {
    {StepType::Coating, Run<CoatingStep>}, {StepType::Deposition, Run<DepositionStep>},
    {StepType::Substrate, RunSubstrate},   {StepType::Dump, RunDump},
    {StepType::Photo, Run<PhotoStep>},     {StepType::Etch, Run<EtchStep>},
    {StepType::Strip, Run<StripStep>},     {StepType::Release, Run<ReleaseStep>},
};

}  // namespace

bool ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log,
                 const std::filesystem::path& dump_folder) {
  if (!step.title.empty()) log.AddLine(fmt::format("Executing {} ...", step.title));
  StepContext context{log, dump_folder};
  for (const DispatchEntry& entry : kDispatch) {
    if (entry.kind == step.kind) {
      entry.operation(stack, step, context);
      // Reached after a failed dump too, since that failure only clears the flag returned below.
      stack.FinishStep();
      return context.outputs_written;
    }
  }
  // Kinds the reader never produces do nothing.
  return true;
}

}  // namespace vorlen
