#pragma once
// The running stack after a step as a snapshot, with copies of its height arrays, for the
// exports of `vorlen run` and the export benchmark.

#include <cstdint>
#include <string>

#include "engine/layer_stack.h"
#include "engine/structure_snapshot.h"

namespace vorlen {

StructureSnapshot CopyStackSnapshot(const LayerStack& stack, std::int32_t step_number,
                                    const std::string& title);

}  // namespace vorlen
