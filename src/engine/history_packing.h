#pragma once
// How a run's history keeps its older steps small. The newest step shares every array with
// the stack. When a step's array is no longer the newest step's (a later step wrote the
// layer anew, or removed it), only the history holds it: it is then kept as the same
// object as an array of equal bytes that the history holds anyway, or packed through the
// arrays around it (packed_heights.h), in every step that holds it. The cover maps of the
// older steps are kept packed as well (packed_cover.h). All of it is lossless: a step
// handed out by WithHeights holds the same bytes as the step that was taken.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/structure_snapshot.h"

namespace vorlen {

using SnapshotList = std::vector<std::shared_ptr<const StructureSnapshot>>;

// After the newest step was appended to `steps`: packs what the step before it held and the
// newest no longer does, replacing the older steps (new objects; whoever holds one of the
// old ones keeps it as it was). An array that a re-run made the newest step's again
// (restored and left alone) is taken back whole.
void PackOlderSteps(SnapshotList& steps);

// A layer's arrays, unpacked when they are kept packed; the same objects while anybody
// holds them.
HeightArray BottomOf(const LayerSnapshot& layer);
HeightArray TopOf(const LayerSnapshot& layer);

// The step with every height array whole (the cover map may stay packed: read it through
// CoverOf). The same pointer when nothing is packed.
std::shared_ptr<const StructureSnapshot> WithHeights(
    const std::shared_ptr<const StructureSnapshot>& step);

// The bytes that the steps hold: every array, packed array and packed map once, the
// arrays that packed ones are told through included.
std::uint64_t HeldBytes(const SnapshotList& steps);

}  // namespace vorlen
