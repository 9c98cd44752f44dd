#pragma once
// The single entry from the run into the engine: one step on the stack.

#include <filesystem>

#include "engine/layer_stack.h"

namespace vorlen {

class MessageLog;

// Logs "Executing {} ..." for a titled step and runs it. The dump writes VertexData.txt
// into dump_folder; when it cannot, it logs "ERROR: could not write VertexData.txt:
// {reason}" and the step still completes (the run goes on) but gives false, so that the
// run can end with the exit code of a fault. Allocation failures propagate to the caller.
bool ExecuteStep(LayerStack& stack, const ProcessStep& step, MessageLog& log,
                 const std::filesystem::path& dump_folder = ".");

}  // namespace vorlen
